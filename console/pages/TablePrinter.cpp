/*
 * Paints a table model onto a printer page by page with a QPainter. Column widths are the
 * on-screen widths scaled to the printable width; every page starts with a bold header row
 * underlined across the page, and each body row draws the model's decoration icon before its
 * elided text. A failure of begin or end becomes an Outcome that names the output file or the
 * printer.
 */
#include "pages/TablePrinter.h"

#include <QAbstractItemModel>
#include <QIcon>
#include <QPainter>
#include <QPrinter>
#include <numeric>

namespace kp {
namespace {

// QPrinter tells no reason; the user at least learns where the printout was to go.
Outcome printerFailed(const QPrinter& printer) {
    // A set output file name means the printout goes to a file, so the message names that file
    // instead of a printer.
    if (!printer.outputFileName().isEmpty()) {
        return Outcome::failure(
            QObject::tr("%1: the file could not be written.").arg(printer.outputFileName()));
    }
    return Outcome::failure(
        QObject::tr("The printer \"%1\" did not take the printout.").arg(printer.printerName()));
}

} // namespace

Outcome TablePrinter::print(const QAbstractItemModel& model, const QList<int>& columnWidths,
                            QPrinter& printer) {
    QPainter painter;
    if (!painter.begin(&printer)) {
        return printerFailed(printer);
    }
    // The painter's origin is the top left of the printable area.
    const QRectF page(QPointF(0, 0), printer.pageLayout().paintRectPixels(printer.resolution()).size());
    const int columns = model.columnCount();
    QList<qreal> widths;
    const int screenTotal = std::accumulate(columnWidths.begin(), columnWidths.end(), 0);
    for (int column = 0; column < columns; ++column) {
        // Example: screen widths 100 and 300 on a 2000-pixel page give 500 and 1500. When the
        // widths sum to 0, each column gets weight 1 over the column count, so 3 columns get a
        // third each.
        const int width = column < columnWidths.size() && screenTotal > 0 ? columnWidths[column] : 1;
        widths << page.width() * width / (screenTotal > 0 ? screenTotal : columns);
    }
    QFont font = painter.font();
    font.setPointSizeF(9);
    painter.setFont(font);
    // Rows are 1.4 font heights tall, leaving space between lines; pad is half an average
    // character on each side of a cell.
    const qreal line = painter.fontMetrics().height() * 1.4;
    const qreal pad = painter.fontMetrics().averageCharWidth() / 2.0;
    QFont bold = font;
    bold.setBold(true);

    // Draws one row across all columns; the caller passes how to get each column's text and icon,
    // so the header and body rows share the layout.
    auto drawRow = [&](qreal top, auto&& cell, auto&& icon) {
        qreal left = page.left();
        for (int column = 0; column < columns; ++column) {
            QRectF box(left + pad, top, widths[column] - 2 * pad, line);
            const QIcon decoration = icon(column);
            if (!decoration.isNull()) {
                // The icon is 70% of the row height, centred vertically, and the text box starts
                // after it plus one pad.
                const qreal size = line * 0.7;
                decoration.paint(&painter, QRectF(box.left(), top + (line - size) / 2, size, size).toRect());
                box.setLeft(box.left() + size + pad);
            }
            // Text is cut with an ellipsis to the box width, so a long message never spills into
            // the next column.
            painter.drawText(box, Qt::AlignLeft | Qt::AlignVCenter,
                             painter.fontMetrics().elidedText(cell(column), Qt::ElideRight,
                                                              static_cast<int>(box.width())));
            left += widths[column];
        }
    };
    auto drawHeader = [&](qreal top) {
        painter.setFont(bold);
        drawRow(
            top, [&](int column) { return model.headerData(column, Qt::Horizontal).toString(); },
            [](int) { return QIcon(); });
        painter.setFont(font);
        painter.drawLine(QPointF(page.left(), top + line), QPointF(page.right(), top + line));
        // Leaves 1.2 lines below the header top, so the first row clears the underline.
        return top + line * 1.2;
    };

    qreal top = drawHeader(page.top());
    for (int row = 0; row < model.rowCount(); ++row) {
        // A row that would cross the bottom goes to a new page, which starts with the header
        // again.
        if (top + line > page.bottom()) {
            printer.newPage();
            top = drawHeader(page.top());
        }
        drawRow(
            top, [&](int column) { return model.index(row, column).data(Qt::DisplayRole).toString(); },
            [&](int column) { return model.index(row, column).data(Qt::DecorationRole).value<QIcon>(); });
        top += line;
    }
    // end finishes the job, and its result is where a failed write or printer shows up.
    if (!painter.end()) {
        return printerFailed(printer);
    }
    // A default Outcome reports success.
    return {};
}

} // namespace kp
