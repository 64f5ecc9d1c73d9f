/*
 * Writes a model's header line and chosen rows as delimited text: commas for a .csv path, tabs
 * otherwise. Each line is encoded as UTF-8 and gathered in a buffer that is written out whenever
 * it reaches kFlushAt bytes. QSaveFile makes the file appear only when commit succeeds, so a
 * failed export leaves any earlier file as it was.
 */
#include "TableExport.h"

#include <QAbstractItemModel>
#include <QSaveFile>

namespace kp {
namespace {

// 1 MiB: the buffered size at which the pending bytes are written to the file.
constexpr qsizetype kFlushAt = 1 << 20;

} // namespace

QChar TableExport::separatorFor(const QString& path) {
    // "Events.CSV" gets ','; "events.txt" or a path with no extension gets a tab.
    return path.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive) ? QLatin1Char(',') : QLatin1Char('\t');
}

bool TableExport::write(const QAbstractItemModel& model, const std::vector<RowRange>& ranges,
                        const QString& path) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    const QChar separator = separatorFor(path);
    const int columns = model.columnCount();
    QString line;
    QByteArray pending;
    auto endLine = [&] {
        line.append(QLatin1Char('\n'));
        pending.append(line.toUtf8());
        line.clear();
        if (pending.size() >= kFlushAt) {
            file.write(pending);
            pending.clear();
        }
    };
    for (int column = 0; column < columns; ++column) {
        if (column > 0) {
            line.append(separator);
        }
        line.append(model.headerData(column, Qt::Horizontal, Qt::DisplayRole).toString());
    }
    endLine();
    const auto rowCount = static_cast<std::size_t>(model.rowCount());
    for (const RowRange& range : ranges) {
        // Ranges are inclusive and written in the order given. Rows past the model are skipped, so
        // the range {3, 10} over 5 rows writes rows 3 and 4.
        for (std::size_t row = range.first; row <= range.last && row < rowCount; ++row) {
            for (int column = 0; column < columns; ++column) {
                if (column > 0) {
                    line.append(separator);
                }
                line.append(model.index(static_cast<int>(row), column).data(Qt::DisplayRole).toString());
            }
            endLine();
        }
    }
    // Writes the rest of the buffer. QSaveFile keeps any write error, and commit then returns
    // false.
    file.write(pending);
    return file.commit();
}

bool TableExport::writeAll(const QAbstractItemModel& model, const QString& path) {
    std::vector<RowRange> all;
    // An empty model gets no range, so only the header line is written; rowCount() - 1 would be -1
    // cast to a huge size.
    if (model.rowCount() > 0) {
        all.push_back({0, static_cast<std::size_t>(model.rowCount() - 1)});
    }
    return write(model, all, path);
}

} // namespace kp
