/*
 * Drives EventTableModel through the ConsoleState that owns it, under Qt's model tester, while
 * rows are loaded, added by batch and removed by index ranges. It also checks how the date column
 * turns stored epoch-second texts into the chosen display pattern. Loaded rows go below and batch
 * rows go on top. Removals both notify views and lower the severity counters.
 */
#include "CaseName.h"
#include "core/ConsoleState.h"
#include "core/EventTableModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <ctime>
#include <gtest/gtest.h>
#include <string>

namespace kp {
namespace {

// The stored seconds text of a local wall-clock time.
std::string localSeconds(int year, int month, int day, int hour, int minute, int second) {
    // Setting tm_isdst to -1 lets mktime work out daylight saving itself, so the text is the
    // instant of that local wall-clock time in any season.
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::to_string(static_cast<long long>(std::mktime(&tm)));
}

QString shown(const EventTableModel& model, int row, int column, int role = Qt::DisplayRole) {
    return model.index(row, column).data(role).toString();
}

StoreChange newEvent(std::string date, const char* priority, const char* message) {
    return {StoreChange::Kind::Set, std::move(date), priority, "h", message};
}

TEST(EventTableModel, FollowsTheConsoleStateUnderTheModelTester) {
    ConsoleState state;
    EventTableModel& model = state.events();
    // In Fatal mode the tester stops the test at the first signal or index that breaks the item
    // model contract in any later step.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Fatal);

    EventRows loaded;
    for (int i = 0; i < 5; ++i) {
        loaded.pushBottom(
            EventRow(std::to_string(1765000000 + i), "User.Notice", "h", "loaded " + std::to_string(i)));
    }
    state.addLoadedRows(std::move(loaded));
    state.applyBatch({newEvent("1765000100", "Local7.Debug", "new")});
    // Five loaded rows below plus one batch row on top give six rows, with the batch row at index
    // 0.
    ASSERT_EQ(model.rowCount(), 6);
    EXPECT_EQ(shown(model, 0, EventTableModel::MessageColumn), "new");

    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
    // Each pair is an inclusive first and last index. rowsRemoved carries the parent, then first,
    // then last, so {1, 1} removes just "loaded 0".
    state.removeRows({{1, 1}});
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 1);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 1);

    // Indices refer to the rows as they stand before the call. From new, loaded 1, 2, 3, 4, this
    // takes new and loaded 2 and 3, leaving loaded 1 and 4. The Debug counter drops to zero along
    // with "new".
    state.removeRows({{0, 0}, {2, 3}});
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(shown(model, 0, EventTableModel::MessageColumn), "loaded 1");
    EXPECT_EQ(shown(model, 1, EventTableModel::MessageColumn), "loaded 4");
    EXPECT_EQ(state.counter(Severity::Notice), 2);
    EXPECT_EQ(state.counter(Severity::Debug), 0);
    // The model is a flat table: its rows have no valid parent and no children.
    EXPECT_FALSE(model.index(0, 0).parent().isValid());
    EXPECT_EQ(model.rowCount(model.index(0, 0)), 0);
}

struct RenderCase {
    const char* dateFormat;
    int hour;
    int minute;
    int second;
    const char* expected;
};
void PrintTo(const RenderCase& c, std::ostream* out) {
    *out << c.dateFormat << " " << c.expected;
}

class DateRendering : public ::testing::TestWithParam<RenderCase> {};

TEST_P(DateRendering, ShowsTheStoredInstantInTheDisplayPattern) {
    const RenderCase& c = GetParam();
    ConsoleState state;
    state.setDateFormat(QString::fromLatin1(c.dateFormat));
    // Every case uses the same day and only varies the time, so the expected texts differ only
    // where the pattern shows it.
    state.applyBatch({newEvent(localSeconds(2026, 12, 7, c.hour, c.minute, c.second), "User.Notice", "m")});
    EventTableModel& model = state.events();
    model.refresh();
    EXPECT_EQ(shown(model, 0, EventTableModel::DateColumn), QString::fromLatin1(c.expected));
}

// With the 12-hour pattern, noon shows as 12:00 PM and nine thirty gets a leading zero.
INSTANTIATE_TEST_SUITE_P(Patterns, DateRendering,
                         ::testing::Values(RenderCase{"yyyy-MM-dd HH:mm:ss", 12, 0, 0, "2026-12-07 12:00:00"},
                                           RenderCase{"yyyy-MM-dd HH:mm:ss", 23, 59, 59,
                                                      "2026-12-07 23:59:59"},
                                           RenderCase{"hh:mm AM/PM", 12, 0, 0, "12:00 PM"},
                                           RenderCase{"hh:mm AM/PM", 9, 30, 0, "09:30 AM"},
                                           RenderCase{"dd.MM.yyyy HH:mm", 7, 5, 42, "07.12.2026 07:05"}),
                         test::NameOf{});

// A date text that does not parse as a number is shown verbatim instead of being formatted.
TEST(EventTableModel, AStoredDateThatIsNoNumberIsShownAsItStands) {
    ConsoleState state;
    state.applyBatch({newEvent("yesterday", "User.Notice", "m")});
    const EventTableModel& model = state.events();
    EXPECT_EQ(shown(model, 0, EventTableModel::DateColumn), "yesterday");
}

} // namespace
} // namespace kp
