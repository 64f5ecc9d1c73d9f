#pragma once

#include "core/EventRows.h"
#include "core/Outcome.h"

#include <QChar>
#include <QString>
#include <vector>

class QAbstractItemModel;

namespace kp {

// Writes a table as shown to a text file: a line of the column titles, then one line per row with
// the text of each cell. A "csv" file separates them by commas and quotes a cell that holds a
// comma, a quote or a line break (RFC 4180), so no cell is split; any other file separates them by
// tabs and quotes nothing. The file is replaced whole (written beside it, then renamed), so a failed export
// leaves the old file as it was. Used by the events and reports pages; main thread.
class TableExport {
public:
    // ',' for a name ending in ".csv" (any case), a tab otherwise.
    [[nodiscard]] static QChar separatorFor(const QString& path);

    // Writes the header and the rows of `ranges` (ascending) of `model`; a failure names the file
    // and says why it could not be written.
    static Outcome write(const QAbstractItemModel& model, const std::vector<RowRange>& ranges,
                         const QString& path);
    // Writes the header and every row.
    static Outcome writeAll(const QAbstractItemModel& model, const QString& path);
};

} // namespace kp
