#pragma once

#include <QList>

class QAbstractItemModel;
class QPrinter;

namespace kp {

// Prints a table as shown: the column titles on every page, then the rows with their markers and
// cell texts, in columns as wide, relative to each other, as on screen. Main thread.
class TablePrinter {
public:
    // `columnWidths` by column (the view's); false when the printer could not be started.
    [[nodiscard]] static bool print(const QAbstractItemModel& model, const QList<int>& columnWidths,
                                    QPrinter& printer);
};

} // namespace kp
