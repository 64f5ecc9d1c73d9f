#pragma once

#include "core/Outcome.h"

#include <QList>

class QAbstractItemModel;
class QPrinter;

namespace kp {

// Prints a table as shown: the column titles on every page, then the rows with their markers and
// cell texts, in columns as wide, relative to each other, as on screen. Main thread.
class TablePrinter {
public:
    // `columnWidths` by column (the view's); a failure when the printer could not be started or
    // the printout not be finished.
    static Outcome print(const QAbstractItemModel& model, const QList<int>& columnWidths, QPrinter& printer);
};

} // namespace kp
