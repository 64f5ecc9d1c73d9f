#include "CaseName.h"
#include "core/ConsoleState.h"

#include <nlohmann/json.hpp>

#include <QAbstractItemModelTester>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <numeric>

namespace kp {
namespace {

using Kind = StoreChange::Kind;

// Events told apart by their message; each message has a priority of its own, so counters show
// which rows are held.
const char* priorityOf(const std::string& message) {
    switch (message.empty() ? 'm' : message.front()) {
    case 'a':
        return "User.Error";
    case 'b':
        return "Kernel.Warning";
    case 'c':
        return "Local7.Debug";
    case 'd':
        return "Mail.Notice";
    case 'e':
        return "Alert.Debug";
    case 'x':
        return "Daemon.Critical";
    default:
        return "Unknown";
    }
}

StoreChange change(Kind kind, const std::string& message, const char* priority = nullptr) {
    return {kind, "1796644800", priority != nullptr ? priority : priorityOf(message), "10.0.0.7", message};
}
StoreChange set(const std::string& message) {
    return change(Kind::Set, message);
}
StoreChange remove(const std::string& message) {
    return change(Kind::Remove, message);
}

std::int64_t total(const ConsoleState& state) {
    return std::accumulate(state.counters().begin(), state.counters().end(), std::int64_t{0});
}

std::vector<std::string> messages(const ConsoleState& state) {
    std::vector<std::string> out;
    for (const EventRow& row : state.rows()) {
        out.emplace_back(row.message());
    }
    return out;
}

// The counters the rows held call for: counts and list must never disagree.
SeverityCounts countsOfRows(const ConsoleState& state) {
    SeverityCounts counts{};
    for (const EventRow& row : state.rows()) {
        ++counts[static_cast<std::size_t>(row.severity())];
    }
    return counts;
}

// Loads rows given top first, as the store loader hands them over.
void load(ConsoleState& state, const std::vector<std::string>& topFirst) {
    EventRows rows;
    for (const auto& message : topFirst) {
        const StoreChange c = set(message);
        rows.pushBottom(EventRow(c.Date, c.Priority, c.Host, c.Message));
    }
    state.addLoadedRows(std::move(rows));
}

TEST(ConsoleState, WithoutADocumentStartsWithTheDefaults) {
    ConsoleState state;
    state.loadSettings(std::nullopt);
    EXPECT_EQ(state.levels(), (SeverityLevels{2, 2, 2, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(state.iPopupEvents(), 0);
    EXPECT_TRUE(state.popupSound().isEmpty());
    EXPECT_TRUE(state.popupDisplayArray().isEmpty() && state.popupPlayArray().isEmpty());
    EXPECT_TRUE(state.newDateFormat().isEmpty() && state.oldDateFormat().isEmpty());
    EXPECT_EQ(total(state), 0);

    QSignalSpy popups(&state, &ConsoleState::eventsForPopup);
    state.applyBatch({change(Kind::Set, "m", "Kernel.Emergency")});
    EXPECT_EQ(popups.count(), 0); // nothing is queued when neither popups nor a sound are configured
}

TEST(ConsoleState, TakesItsFieldsFromTheDocument) {
    ConsoleState state;
    const auto document = nlohmann::json::parse(R"({
        "severityEmergency": 0, "severityAlerting": 1, "severityCritical": 2, "severityDebug": 2,
        "popupEvents": 5, "popupSound": "/usr/share/sounds/alert.oga",
        "popupDisplayArray": ["Emergency", "Alert"], "popupPlayArray": ["Debug"],
        "dateFormat": "yyyy-MM-dd hh:mm:ss AM/PM"})");
    state.loadSettings(document);
    // Keys the document lacks read as 0, not as the defaults.
    EXPECT_EQ(state.levels(), (SeverityLevels{0, 1, 2, 0, 0, 0, 0, 2, 0}));
    EXPECT_EQ(state.iPopupEvents(), 5);
    EXPECT_EQ(state.popupSound(), "/usr/share/sounds/alert.oga");
    EXPECT_EQ(state.popupDisplayArray(), (QStringList{"Emergency", "Alert"}));
    EXPECT_EQ(state.popupPlayArray(), QStringList{"Debug"});
    EXPECT_EQ(state.oldDateFormat(), "yyyy-MM-dd hh:mm:ss AM/PM");
    EXPECT_EQ(state.newDateFormat(), state.oldDateFormat());

    state.setDateFormat("dd.MM.yyyy HH:mm");
    EXPECT_EQ(state.oldDateFormat(), "yyyy-MM-dd hh:mm:ss AM/PM");
    EXPECT_EQ(state.newDateFormat(), "dd.MM.yyyy HH:mm");
}

struct BatchCase {
    const char* name;
    std::vector<std::string> held; // top first, before the batch
    std::vector<StoreChange> batch;
    std::vector<std::string> expected; // top first
};

void PrintTo(const BatchCase& c, std::ostream* os) {
    *os << c.name;
}

// A batch does what its changes would do applied one by one, in their order: the same table is
// applied as one batch and as one batch per change.
class StoreChangeBatch : public ::testing::TestWithParam<BatchCase> {
protected:
    void check(const ConsoleState& state) const {
        EXPECT_EQ(messages(state), GetParam().expected);
        EXPECT_EQ(state.counters(), countsOfRows(state));
        EXPECT_EQ(total(state), static_cast<std::int64_t>(GetParam().expected.size()));
    }
};

TEST_P(StoreChangeBatch, AsOneBatch) {
    ConsoleState state;
    load(state, GetParam().held);
    state.applyBatch(GetParam().batch);
    check(state);
}

TEST_P(StoreChangeBatch, OneChangeAtATime) {
    ConsoleState state;
    load(state, GetParam().held);
    for (const StoreChange& c : GetParam().batch) {
        state.applyBatch({c});
    }
    check(state);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreChangeBatch,
    ::testing::Values(
        BatchCase{"NewestOnTop", {"x"}, {set("a"), set("b"), set("c")}, {"c", "b", "a", "x"}},
        BatchCase{"AlertDebugCountsAsAlert", {}, {set("e")}, {"e"}},
        BatchCase{"RemoveLowersItAgain", {"e"}, {remove("e")}, {}},
        BatchCase{"UnknownKindChangesNothing",
                  {},
                  {set("a"), change(Kind::Other, "b"), change(Kind::Other, "a")},
                  {"a"}},
        // A removal the console never saw must not drive a count below what the list holds.
        BatchCase{"RemoveOfARowNotHeldChangesNothing", {"a", "b"}, {remove("x"), remove("c")}, {"a", "b"}},
        BatchCase{"RemoveTakesOneOfTwoEqualRows", {"b", "b"}, {remove("b")}, {"b"}},
        BatchCase{"DuplicateRemovalsTakeTheLowestRows",
                  {"a", "b", "a", "c", "a"},
                  {remove("a"), remove("a")},
                  {"a", "b", "c"}},
        BatchCase{"MoreRemovalsThanRowsStopAtNone", {"a"}, {remove("a"), remove("a"), remove("a")}, {}},
        BatchCase{
            "RowsApartGoInOnePass", {"a", "b", "c", "d", "e"}, {remove("b"), remove("d")}, {"a", "c", "e"}},
        BatchCase{"RowsAtTheBottomGo", {"a", "b", "c", "d"}, {remove("d"), remove("c")}, {"a", "b"}},
        BatchCase{"SetThenRemoveLeavesNothing", {}, {set("a"), remove("a")}, {}},
        BatchCase{"RemoveThenSetKeepsTheNewRow", {}, {remove("a"), set("a")}, {"a"}},
        // The held row is lower than the new one, so it is the one that goes.
        BatchCase{"RemoveTakesTheHeldRowBeforeANewOne", {"b", "a"}, {set("a"), remove("a")}, {"a", "b"}},
        BatchCase{"SecondRemoveTakesTheNewRow", {"b", "a"}, {set("a"), remove("a"), remove("a")}, {"b"}},
        BatchCase{
            "RemoveBeforeItsSetTakesOnlyTheHeldRow", {"a"}, {remove("a"), remove("a"), set("a")}, {"a"}},
        BatchCase{"Interleaved",
                  {"c", "b", "a"},
                  {remove("a"), set("d"), remove("d"), remove("x"), set("e"), remove("c"), set("d")},
                  {"d", "e", "b"}}),
    test::NameOf{});

// The removals' dates narrow the rows looked at; dates of any length or none that is a number
// still find their rows.
TEST(ConsoleState, RemovalsFindTheirRowsWhateverTheDates) {
    ConsoleState state;
    const std::vector<std::string> dates{"9", "10", "1796644800", "yesterday", "", "99"};
    EventRows held;
    for (const auto& date : dates) {
        held.pushBottom(EventRow(date, "User.Error", "h", "m"));
    }
    state.addLoadedRows(std::move(held));
    std::vector<StoreChange> batch;
    for (const char* date : {"yesterday", "5", "10", "", "1796644800", "9"}) {
        batch.push_back({Kind::Remove, date, "User.Error", "h", "m"});
    }
    state.applyBatch(batch);
    ASSERT_EQ(state.rows().size(), 1u);
    EXPECT_EQ(state.rows().at(0).date(), "99");
    EXPECT_EQ(total(state), 1);
}

// What a view over a million rows cares for: one announcement per batch, not one per change.
TEST(ConsoleState, AnnouncesABatchOnceToTheModelAndTheCounters) {
    ConsoleState state;
    QAbstractItemModelTester tester(&state.events(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    load(state, {"c1", "c2", "c3", "c4", "c5"});
    QSignalSpy inserted(&state.events(), &QAbstractItemModel::rowsInserted);
    QSignalSpy removed(&state.events(), &QAbstractItemModel::rowsRemoved);
    QSignalSpy reset(&state.events(), &QAbstractItemModel::modelReset);
    QSignalSpy counters(&state, &ConsoleState::countersChanged);

    std::vector<StoreChange> batch;
    for (int i = 0; i < 4096; ++i) {
        batch.push_back(set("a" + std::to_string(i)));
    }
    state.applyBatch(batch);
    ASSERT_EQ(inserted.count(), 1);
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(inserted.at(0).at(2).toInt(), 4095);
    EXPECT_EQ(counters.count(), 1);
    EXPECT_EQ(state.events().index(0, EventTableModel::MessageColumn).data().toString(), "a4095");

    // The oldest rows, one block at the bottom: one ranged removal.
    state.applyBatch({remove("c5"), remove("c4"), remove("x")});
    ASSERT_EQ(removed.count(), 1);
    EXPECT_EQ(removed.at(0).at(1).toInt(), 4096 + 3);
    EXPECT_EQ(removed.at(0).at(2).toInt(), 4096 + 4);
    EXPECT_EQ(counters.count(), 2);

    // Rows apart: one pass and one reset, not a removal per row.
    state.applyBatch({remove("a0"), remove("c1"), remove("a100")});
    EXPECT_EQ(removed.count(), 1);
    EXPECT_EQ(reset.count(), 1);
    EXPECT_EQ(counters.count(), 3);
    EXPECT_EQ(state.rows().size(), 4096u + 5 - 2 - 3);

    // Nothing held, nothing said.
    state.applyBatch({remove("x"), change(Kind::Other, "a")});
    state.applyBatch({});
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(counters.count(), 3);
}

TEST(ConsoleState, HandsABatchsNewEventsToThePopupsWhenPopupsOrASoundAreSet) {
    struct Case {
        std::int64_t popupEvents;
        QString sound;
        bool queued;
    };
    for (const Case& c : {Case{0, "", false}, Case{0, "/usr/share/sounds/bell.oga", true}, Case{5, "", true},
                          Case{-1, "", false}}) {
        ConsoleState state;
        state.setPopupFields(c.popupEvents, c.sound, {}, {});
        QSignalSpy popups(&state, &ConsoleState::eventsForPopup);
        // An event removed in the same batch was still new when it came.
        state.applyBatch({set("a"), remove("a"), set("b"), remove("x")});
        ASSERT_EQ(popups.count(), c.queued ? 1 : 0) << c.popupEvents << " " << c.sound.toStdString();
        if (c.queued) {
            const auto rows = popups.at(0).at(0).value<std::vector<EventRow>>();
            ASSERT_EQ(rows.size(), 2u);
            EXPECT_EQ(rows[0].message(), "a");
            EXPECT_EQ(rows[1].message(), "b");
        }
    }
}

TEST(ConsoleState, DeletionFromAPageLowersTheCounters) {
    ConsoleState state;
    load(state, {"a", "b", "c"});
    state.removeRowAt(1);
    state.removeRowAt(7); // past the end: nothing
    EXPECT_EQ(messages(state), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(state.counters(), countsOfRows(state));
    state.removeRows({{0, 0}, {1, 1}});
    EXPECT_TRUE(state.rows().empty());
    EXPECT_EQ(total(state), 0);
}

} // namespace
} // namespace kp
