/*
 * Tests the event search. EventMatcher decides per row from a text, a set of levels and a since
 * time. covers tells whether one matcher's matches include all of another's. EventFilterModel
 * shows the matching subset of ConsoleState's events. The view is built by a scan that finishScan
 * completes, and it is kept current as batches, page deletions and older loaded rows arrive.
 * EventFilterIndex is also driven directly, so scan steps can interleave with live changes. Every
 * filtering check compares what is shown with a plain pass of the matcher over all rows.
 */
#include "CaseName.h"
#include "Settings.h"
#include "core/ConsoleState.h"
#include "core/EventFilterIndex.h"
#include "core/EventFilterModel.h"
#include "core/EventQuery.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace kp {
namespace {

using Kind = StoreChange::Kind;

// The default levels: Emergency..Critical severe (2), Error..Notice moderate (1), the rest normal.
const SeverityLevels kLevels = kDefaultSeverityLevels;

// Arguments are in the order date, priority, host, message.
EventRow row(const char* date, const char* priority, const char* host, const char* message) {
    return EventRow(date, priority, host, message);
}

EventQuery textQuery(const char* text) {
    EventQuery query;
    query.text = QString::fromUtf8(text);
    return query;
}

struct MatchCase {
    const char* name;
    EventQuery query;
    EventRow row;
    bool expected;
};
void PrintTo(const MatchCase& c, std::ostream* out) {
    *out << c.name;
}

// The levels are indexed normal, moderate, severe. For example, User.Error is moderate, so {true,
// false, true} drops it.
EventQuery levelsQuery(bool normal, bool moderate, bool severe) {
    EventQuery query;
    query.levels = {normal, moderate, severe};
    return query;
}

// since is an inclusive lower bound in seconds. A row dated 100 passes since 100 and fails since
// 101, and "100.75" passes since 100.
EventQuery sinceQuery(std::int64_t since) {
    EventQuery query;
    query.since = since;
    return query;
}

// Text matches ignore case and must lie whole within one field: message, host or priority.
// "web01x" fails even though the host web01 and the message x sit side by side. "port 5" first
// meets "Port x", which breaks at the x, so the search must go on and find "PORT 52".
const MatchCase kMatchCases[] = {
    {"message any case", textQuery("ACCEPTED"), row("100", "Auth.Info", "web01", "sshd: Accepted key"), true},
    {"host", textQuery("Web0"), row("100", "Auth.Info", "web01", "x"), true},
    {"priority", textQuery("auth.in"), row("100", "Auth.Info", "web01", "x"), true},
    {"no field holds it", textQuery("db02"), row("100", "Auth.Info", "web01", "x"), false},
    {"not across fields", textQuery("web01x"), row("100", "Auth.Info", "web01", "x"), false},
    {"no letters", textQuery("10.0.1"), row("100", "A", "10.0.12", "x"), true},
    {"no letters, not held", textQuery("10.0.3"), row("100", "A", "10.0.12", "x 10.0."), false},
    {"first letter found twice, second time whole", textQuery("port 5"),
     row("100", "A", "h", "Port x, PORT 52"), true},
    {"needle at the end", textQuery("key"), row("100", "Auth.Info", "h", "sshd: Accepted key"), true},
    {"needle longer than text", textQuery("a long needle"), row("100", "A", "h", "short"), false},
    {"repeated letters", textQuery("aab"), row("100", "A", "h", "aaaab"), true},
    {"letters outside ASCII, any case", textQuery("ÉCHEC"), row("100", "A", "h", "connexion: échec"), true},
    {"level turned off", levelsQuery(true, false, true), row("100", "User.Error", "h", "x"), false},
    {"level left on", levelsQuery(false, true, false), row("100", "User.Error", "h", "x"), true},
    {"severe only, a debug event", levelsQuery(false, false, true), row("100", "Local7.Debug", "h", "x"),
     false},
    {"on the first second", sinceQuery(100), row("100", "A", "h", "x"), true},
    {"before the range", sinceQuery(101), row("100", "A", "h", "x"), false},
    {"decimal seconds", sinceQuery(100), row("100.75", "A", "h", "x"), true},
};

class EventMatcherCases : public ::testing::TestWithParam<MatchCase> {};

TEST_P(EventMatcherCases, TakesTheRowsTheQueryDescribes) {
    const MatchCase& c = GetParam();
    // kLevels turns each row's priority into the level the query's level switches test.
    EXPECT_EQ(EventMatcher(c.query, kLevels).matches(c.row), c.expected);
}

INSTANTIATE_TEST_SUITE_P(Queries, EventMatcherCases, ::testing::ValuesIn(kMatchCases), test::NameOf{});

// Longer text narrows the matches, so "web" covers "WEB0" but not "we". Turning a level off or
// adding a since time also narrows, so each case is covered by plain "web" and never the reverse.
TEST(EventMatcher, CoversOnlyWhatNarrowsIt) {
    const EventMatcher web(textQuery("web"), kLevels);
    EXPECT_TRUE(web.covers(EventMatcher(textQuery("WEB0"), kLevels)));
    EXPECT_FALSE(web.covers(EventMatcher(textQuery("we"), kLevels)));
    EventQuery noSevere = textQuery("web");
    noSevere.levels[2] = false;
    EXPECT_TRUE(web.covers(EventMatcher(noSevere, kLevels)));
    EXPECT_FALSE(EventMatcher(noSevere, kLevels).covers(web));
    EventQuery lastHour = textQuery("web");
    lastHour.since = 1000;
    EXPECT_TRUE(web.covers(EventMatcher(lastHour, kLevels)));
    EXPECT_FALSE(EventMatcher(lastHour, kLevels).covers(web));
}

// A console's rows and the events page's filter over them, checked against a scan of every row.
class FilterOverState : public ::testing::Test {
protected:
    // Reads the message column of every row the model shows, in display order.
    std::vector<std::string> shown() const {
        std::vector<std::string> out;
        for (int r = 0; r < model.rowCount(); ++r) {
            out.push_back(model.index(r, EventTableModel::MessageColumn).data().toString().toStdString());
        }
        return out;
    }
    // Builds a matcher from the model's current query and the state's levels, then tests every row
    // from top to bottom.
    std::vector<std::string> bruteForce() const {
        const EventMatcher matcher(model.query(), state.levels());
        std::vector<std::string> out;
        for (const EventRow& r : state.rows()) {
            if (matcher.matches(r)) {
                out.emplace_back(r.message());
            }
        }
        return out;
    }

    ConsoleState state;
    // Declared after state so it is built over an existing event model. The tester comes last and
    // aborts on any inconsistency in the signals or indexes the model reports.
    EventFilterModel model{state.events()};
    QAbstractItemModelTester tester{&model, QAbstractItemModelTester::FailureReportingMode::Fatal};
};

// Each number gets its own date, 1'796'000'000 + n. Every third number is User.Error (moderate)
// and the rest are Local7.Debug (normal). The message names the number and host, so a Remove with
// the same n and host rebuilds the exact row.
StoreChange change(Kind kind, int n, const char* host) {
    return {kind, std::to_string(1'796'000'000 + n), n % 3 == 0 ? "User.Error" : "Local7.Debug", host,
            "event " + std::to_string(n) + " on " + host};
}

// Even numbers go on web01 and odd numbers on db02, in rising order. After the batch, the last
// number is on top.
std::vector<StoreChange> sets(int from, int to) {
    std::vector<StoreChange> batch;
    for (int n = from; n < to; ++n) {
        batch.push_back(change(Kind::Set, n, n % 2 == 0 ? "web01" : "db02"));
    }
    return batch;
}

// A step of what the console lives through while the user has searched.
struct Step {
    const char* what;
    std::function<void(ConsoleState&, EventFilterModel&)> run;
};

struct FilterCase {
    const char* name;
    EventQuery query;
    std::vector<Step> steps;
};
void PrintTo(const FilterCase& c, std::ostream* out) {
    *out << c.name;
}

// The host follows the same even/odd rule as sets, so each removal matches its held row.
void removeEvents(ConsoleState& state, std::initializer_list<int> numbers) {
    std::vector<StoreChange> batch;
    for (int n : numbers) {
        batch.push_back(change(Kind::Remove, n, n % 2 == 0 ? "web01" : "db02"));
    }
    state.applyBatch(batch);
}

// Each step takes a different path: a block insert on top, a block removal at the bottom,
// scattered removals, a mixed batch, ranged deletions from the page, and older rows loaded below.
const std::vector<Step> kLiveSteps = {
    {"a batch of new events, some matching",
     [](ConsoleState& s, EventFilterModel&) { s.applyBatch(sets(40, 60)); }},
    {"the oldest events leave, one block",
     [](ConsoleState& s, EventFilterModel&) {
         removeEvents(s, {0, 1, 2, 3, 4});
     }},
    {"removals here and there",
     [](ConsoleState& s, EventFilterModel&) {
         removeEvents(s, {10, 21, 30, 45, 59});
     }},
    {"a mixed batch: adds, and removals of old and just added events",
     [](ConsoleState& s, EventFilterModel&) {
         std::vector<StoreChange> batch = sets(60, 70);
         batch.push_back(change(Kind::Remove, 64, "web01"));
         batch.push_back(change(Kind::Remove, 7, "db02"));
         // Event 999 was never added, so its removal must change nothing.
         batch.push_back(change(Kind::Remove, 999, "web01")); // not held
         s.applyBatch(batch);
     }},
    {"the page deletes two apart ranges",
     [](ConsoleState& s, EventFilterModel&) {
         // Deletes rows 1..3 and 10..12 of the state, as the page would.
         s.removeRows({{1, 3}, {10, 12}});
     }},
    {"older events finish loading below",
     [](ConsoleState& s, EventFilterModel& m) {
         EventRows older;
         for (int n = -20; n < -10; ++n) {
             // Only the date comes from change. Priority and host are fixed, and pushTop leaves
             // -11 on top of this block.
             older.pushTop(EventRow(change(Kind::Set, n, n % 2 == 0 ? "web01" : "db02").Date, "Local7.Debug",
                                    "web01", ("old " + std::to_string(n) + " on web01").c_str()));
         }
         s.addLoadedRows(std::move(older));
         // The scan is finished so the check can also require scanning() to be false.
         m.finishScan();
     }},
};

// The first insert becomes the third step, and the second, placed after the scattered removals,
// becomes the fifth. The order is: batch, oldest, narrow, scattered, widen, mixed, page, older.
std::vector<Step> withQueryChanges() {
    std::vector<Step> steps = kLiveSteps;
    steps.insert(steps.begin() + 2,
                 {"the user types one more letter (narrows)", [](ConsoleState& s, EventFilterModel& m) {
                      m.setQuery(textQuery("web01"), s.levels());
                      m.finishScan();
                  }});
    steps.insert(steps.begin() + 4,
                 {"the user deletes letters (widens)", [](ConsoleState& s, EventFilterModel& m) {
                      m.setQuery(textQuery("e"), s.levels());
                      m.finishScan();
                  }});
    return steps;
}

// Only moderate rows whose text holds "web". Among the generated events, that is an n that is both
// a multiple of 3 and even, i.e. a multiple of 6.
EventQuery moderateOnly() {
    EventQuery query = textQuery("web");
    query.levels = {false, true, false};
    return query;
}

// "nothing matches" keeps the model empty through every step, which tests the updates on an empty
// view.
const FilterCase kFilterCases[] = {
    {"every event", {}, kLiveSteps},
    {"a host", textQuery("web"), kLiveSteps},
    {"nothing matches", textQuery("no such text"), kLiveSteps},
    {"a level and a host", moderateOnly(), kLiveSteps},
    {"typing and deleting between batches", textQuery("web0"), withQueryChanges()},
};

class FilterCases : public FilterOverState, public ::testing::WithParamInterface<FilterCase> {};

TEST_P(FilterCases, ListsWhatAScanOfEveryRowFinds) {
    const FilterCase& c = GetParam();
    // Forty events are held before the search starts. After the search and after each step, three
    // things must hold: the shown rows equal the plain pass, total counts every held row, and no
    // scan is left pending.
    state.applyBatch(sets(0, 40));
    model.setQuery(c.query, state.levels());
    model.finishScan();
    ASSERT_EQ(shown(), bruteForce()) << "after the search";
    for (const Step& step : c.steps) {
        step.run(state, model);
        ASSERT_EQ(shown(), bruteForce()) << step.what;
        EXPECT_EQ(model.total(), state.rows().size()) << step.what;
        EXPECT_FALSE(model.scanning()) << step.what;
    }
}

INSTANTIATE_TEST_SUITE_P(Searches, FilterCases, ::testing::ValuesIn(kFilterCases), test::NameOf{});

TEST_F(FilterOverState, MapsShownRowsToTheRowsOfTheState) {
    state.applyBatch(sets(0, 10)); // rows 0..9 are events 9..0: odd numbers on db02
    model.setQuery(textQuery("db02"), state.levels());
    model.finishScan();
    ASSERT_EQ(model.rowCount(), 5);
    // Shown row 0 is event 9 on db02, the state's top row.
    EXPECT_EQ(model.sourceRow(0), 0u);
    // Shown rows 0, 1, 3 and 4 are events 9, 7, 3 and 1, held at state rows 0, 2, 6 and 8. None
    // are adjacent, so each becomes a range of its own.
    EXPECT_EQ(model.sourceRanges({{0, 1}, {3, 4}}), (std::vector<RowRange>{{0, 0}, {2, 2}, {6, 6}, {8, 8}}));
}

TEST_F(FilterOverState, ALiveEventThatMatchesIsInsertedOnTopAtOnce) {
    state.applyBatch(sets(0, 10));
    model.setQuery(textQuery("db02"), state.levels());
    model.finishScan();
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
    // A web01 event does not match "db02", so nothing is inserted and five rows remain.
    state.applyBatch({change(Kind::Set, 100, "web01")});
    EXPECT_EQ(inserted.count(), 0);
    EXPECT_EQ(model.rowCount(), 5);
    state.applyBatch({change(Kind::Set, 101, "db02")});
    ASSERT_EQ(inserted.count(), 1);
    // The matching event is inserted at row 0 in a single signal.
    EXPECT_EQ(inserted.at(0).at(1).toInt(), 0);
    EXPECT_EQ(model.index(0, EventTableModel::MessageColumn).data().toString(), "event 101 on db02");
}

// Live changes while a scan is still under way, step by step at the index, where the scan's pace
// can be set: whatever lands between two steps, the finished index is the brute-force one.
TEST(EventFilterIndex, LiveChangesBetweenScanStepsLeaveTheSameRowsAsAFullScan) {
    // The fixed seed gives the same scan sizes and changes on every run.
    std::mt19937 random(17);
    EventRows rows;
    int next = 0;
    // Pushes count new rows on top, continuing the numbering, then reports them to the index.
    // Every third message contains " web".
    auto addTop = [&](EventFilterIndex& index, int count) {
        for (int k = 0; k < count; ++k, ++next) {
            const std::string message = "event " + std::to_string(next) + (next % 3 == 0 ? " web" : " db");
            rows.pushTop(EventRow(std::to_string(next), "Local7.Debug", "h", message));
        }
        index.addTop(rows, static_cast<std::size_t>(count));
    };
    EventFilterIndex index;
    addTop(index, 500);
    // "web" is searched twice, then "eb" widens it and "event 1" changes it. Each setMatcher
    // restarts the index over the current rows.
    for (const char* text : {"web", "web", "eb", "event 1"}) {
        index.setMatcher(EventMatcher(textQuery(text), kLevels), rows);
        while (!index.done(rows)) {
            // Scans 1 to 40 rows, then at random adds up to 7 rows on top, removes up to 5 rows,
            // or changes nothing.
            index.scan(rows, 1 + random() % 40);
            switch (random() % 3) {
            case 0:
                addTop(index, static_cast<int>(random() % 8));
                break;
            case 1: {
                std::vector<std::size_t> gone;
                for (int k = 0; k < 5 && !rows.empty(); ++k) {
                    gone.push_back(random() % rows.size());
                }
                // Positions are sorted and made unique before rangesOf groups them. The same
                // ranges are erased from the rows first and then from the index.
                std::sort(gone.begin(), gone.end());
                gone.erase(std::unique(gone.begin(), gone.end()), gone.end());
                const auto ranges = EventRows::rangesOf(gone);
                rows.eraseRanges(ranges);
                index.erase(ranges);
                break;
            }
            default:
                break;
            }
        }
        // The expected row positions come from the index's own matcher applied to every row that
        // is finally held.
        std::vector<std::size_t> expected;
        for (std::size_t r = 0; r < rows.size(); ++r) {
            if (index.matcher().matches(rows[r])) {
                expected.push_back(r);
            }
        }
        ASSERT_EQ(index.rows(), expected) << text;
    }
}

} // namespace
} // namespace kp
