/*
 * Exports rows of a Qt item model to a text file. write builds the text in a byte buffer, first
 * the header and then each listed row, and writes the buffer to a QSaveFile whenever it grows past
 * a threshold. It commits only at the end, so the target is replaced whole or not at all. writeAll
 * passes one range that covers every row. The separator, and whether cells are quoted, follow from
 * the file name through separatorFor.
 */
#include "core/TableExport.h"

#include "Csv.h"

#include <QAbstractItemModel>
#include <QSaveFile>

#include <string>

namespace kp {
namespace {

// That is 1,048,576 bytes; the buffer is written out once a finished line brings it to at least
// this size, which bounds memory on large exports.
constexpr std::size_t kFlushAt = 1 << 20;

} // namespace

QChar TableExport::separatorFor(const QString& path) {
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) ? QLatin1Char(',') : QLatin1Char('\t');
}

Outcome TableExport::write(const QAbstractItemModel& model, const std::vector<RowRange>& ranges,
                           const QString& path) {
    QSaveFile file(path);
    // Called only after a failure, so errorString describes the failure that just happened,
    // whether at open or at commit.
    auto failed = [&] { return Outcome::failure(QStringLiteral("%1: %2").arg(path, file.errorString())); };
    if (!file.open(QIODevice::WriteOnly)) {
        return failed();
    }
    const bool csv = separatorFor(path) == QLatin1Char(',');
    const int columns = model.columnCount();
    std::string pending;
    // QSaveFile remembers a failed write; commit() then fails and leaves the old file.
    auto flush = [&] {
        file.write(pending.data(), static_cast<qint64>(pending.size()));
        pending.clear();
    };
    // A separator goes before every cell but the first, so no line ends with a separator.
    auto appendCell = [&](int column, const QVariant& value) {
        if (column > 0) {
            pending.push_back(csv ? ',' : '\t');
        }
        const QByteArray text = value.toString().toUtf8();
        const std::string_view view(text.constData(), static_cast<std::size_t>(text.size()));
        if (csv) {
            appendCsvField(pending, view);
        } else {
            pending.append(view);
        }
    };
    auto endLine = [&] {
        pending.push_back('\n');
        if (pending.size() >= kFlushAt) {
            flush();
        }
    };
    for (int column = 0; column < columns; ++column) {
        appendCell(column, model.headerData(column, Qt::Horizontal, Qt::DisplayRole));
    }
    endLine();
    const auto rowCount = static_cast<std::size_t>(model.rowCount());
    for (const RowRange& range : ranges) {
        // Ranges past the model's end are clipped: the range {5, 9} over a 7-row model writes rows
        // 5 and 6.
        for (std::size_t row = range.first; row <= range.last && row < rowCount; ++row) {
            for (int column = 0; column < columns; ++column) {
                appendCell(column, model.index(static_cast<int>(row), column).data(Qt::DisplayRole));
            }
            endLine();
        }
    }
    // Writes the remainder, which is below the threshold and may be empty.
    flush();
    if (!file.commit()) {
        return failed();
    }
    return {};
}

Outcome TableExport::writeAll(const QAbstractItemModel& model, const QString& path) {
    std::vector<RowRange> all;
    // An empty model gets no range, so only the header line is written and rowCount() - 1 is never
    // taken as -1.
    if (model.rowCount() > 0) {
        all.push_back({0, static_cast<std::size_t>(model.rowCount() - 1)});
    }
    return write(model, all, path);
}

} // namespace kp
