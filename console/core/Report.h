#pragma once

#include "core/EventRow.h"

#include <QString>
#include <QStringList>
#include <array>
#include <cstdint>
#include <vector>

namespace kp {

// One built report: the stored events of the chosen files grouped by one field, groups in the order
// their key was first met, each group's events in file order. Built off the main thread by the
// ReportBuilder and read-only afterwards.
struct Report {
    // The four reports by chooser index: grouped by host, message, priority text or display date.
    enum Kind : int { ByHost = 0, ByMessage = 1, ByPriority = 2, ByDate = 3, KindCount = 4 };
    enum class Field { Date, Priority, Host, Message };

    Kind kind = ByHost;
    QString dateFormat;                                // the display pattern dates are shown in
    QStringList groupKeys;                             // by group
    std::vector<std::vector<std::uint32_t>> groupRows; // by group: indexes into `events`, file order
    std::vector<EventRow> events;                      // every event read, in file order
    // The store files that could not be read (wholly or in part), each as "<file>: <why>".
    QStringList unreadFiles;

    // The column titles of a report, columns 0 to 3.
    [[nodiscard]] static QStringList titles(Kind kind);
    // The fields that detail rows show in columns 1 to 3 ("Second", "Third", "Forth").
    [[nodiscard]] static std::array<Field, 3> detailFields(Kind kind);
    // The chooser's name of a report.
    [[nodiscard]] static QString name(Kind kind);
};

} // namespace kp
