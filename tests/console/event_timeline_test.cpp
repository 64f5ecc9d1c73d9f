#include "CaseName.h"
#include "Settings.h"
#include "core/ConsoleState.h"
#include "core/EventTimeline.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

namespace kp {
namespace {

// Seconds since the epoch of a UTC wall-clock time.
std::int64_t utc(int year, int month, int day, int hour, int minute, int second = 0) {
    std::tm tm{};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    return static_cast<std::int64_t>(::timegm(&tm));
}

void useZone(const char* zone) {
    ::setenv("TZ", zone, 1);
    ::tzset();
}

struct Event {
    std::int64_t at;
    Severity severity;
};

struct BucketCase {
    const char* name;
    const char* zone;
    std::vector<Event> events;
    std::int64_t now;
    bool days;
    std::vector<std::int64_t> starts; // oldest first
    std::vector<std::int64_t> totals;
};
void PrintTo(const BucketCase& c, std::ostream* out) {
    *out << c.name;
}

constexpr Severity kDebug = Severity::Debug;

const BucketCase kCases[] = {
    // Berlin in winter is UTC+1: local midnight of 8 December is 23:00 UTC on the 7th.
    {"around midnight, hours",
     "Europe/Berlin",
     {{utc(2026, 12, 7, 22, 59, 59), kDebug},
      {utc(2026, 12, 7, 23, 0, 0), kDebug},
      {utc(2026, 12, 7, 23, 20), kDebug}},
     utc(2026, 12, 7, 23, 30),
     false,
     {utc(2026, 12, 7, 21, 0), utc(2026, 12, 7, 22, 0), utc(2026, 12, 7, 23, 0)},
     {0, 1, 2}},
    {"around midnight, days",
     "Europe/Berlin",
     {{utc(2026, 12, 7, 22, 59, 59), kDebug}, {utc(2026, 12, 7, 23, 0, 0), kDebug}},
     utc(2026, 12, 8, 10, 0),
     true,
     {utc(2026, 12, 5, 23, 0), utc(2026, 12, 6, 23, 0), utc(2026, 12, 7, 23, 0)},
     {0, 1, 1}},
    // 25 October 2026, 03:00 summer time (01:00 UTC) becomes 02:00 winter time: the hour from 02:00
    // local comes twice, and each is an hour of its own.
    {"clocks go back, hours",
     "Europe/Berlin",
     {{utc(2026, 10, 25, 0, 30), kDebug},
      {utc(2026, 10, 25, 1, 30), kDebug},
      {utc(2026, 10, 25, 1, 45), kDebug}},
     utc(2026, 10, 25, 2, 10),
     false,
     {utc(2026, 10, 24, 23, 0), utc(2026, 10, 25, 0, 0), utc(2026, 10, 25, 1, 0), utc(2026, 10, 25, 2, 0)},
     {0, 1, 2, 0}},
    {"clocks go back, the day has 25 hours",
     "Europe/Berlin",
     {{utc(2026, 10, 24, 22, 0), kDebug},
      {utc(2026, 10, 25, 22, 59), kDebug},
      {utc(2026, 10, 25, 23, 0), kDebug}},
     utc(2026, 10, 26, 12, 0),
     true,
     {utc(2026, 10, 24, 22, 0), utc(2026, 10, 25, 23, 0)},
     {2, 1}},
    // 29 March 2026, 02:00 winter time (01:00 UTC) becomes 03:00 summer time: 01:00 and 03:00 local
    // are neighbours.
    {"clocks go forward, hours",
     "Europe/Berlin",
     {{utc(2026, 3, 29, 0, 59, 59), kDebug}, {utc(2026, 3, 29, 1, 0), kDebug}},
     utc(2026, 3, 29, 1, 30),
     false,
     {utc(2026, 3, 29, 0, 0), utc(2026, 3, 29, 1, 0)},
     {1, 1}},
    // India is UTC+5:30: a local hour starts at half past a UTC hour.
    {"a zone half an hour off",
     "Asia/Kolkata",
     {{utc(2026, 12, 7, 4, 29), kDebug},
      {utc(2026, 12, 7, 4, 31), kDebug},
      {utc(2026, 12, 7, 5, 29), kDebug}},
     utc(2026, 12, 7, 5, 40),
     false,
     {utc(2026, 12, 7, 3, 30), utc(2026, 12, 7, 4, 30), utc(2026, 12, 7, 5, 30)},
     {1, 2, 0}},
};

class TimelineBuckets : public ::testing::TestWithParam<BucketCase> {};

TEST_P(TimelineBuckets, CountEachEventInItsLocalHourAndDay) {
    const BucketCase& c = GetParam();
    useZone(c.zone);
    EventTimeline timeline;
    for (const Event& e : c.events) {
        timeline.count(std::to_string(e.at), e.severity, 1);
    }
    const int count = static_cast<int>(c.starts.size());
    const auto buckets = c.days ? timeline.lastDays(c.now, count, kDefaultSeverityLevels)
                                : timeline.lastHours(c.now, count, kDefaultSeverityLevels);
    std::vector<std::int64_t> starts;
    std::vector<std::int64_t> totals;
    for (const auto& bucket : buckets) {
        starts.push_back(bucket.start);
        totals.push_back(bucket.total());
    }
    EXPECT_EQ(starts, c.starts);
    EXPECT_EQ(totals, c.totals);
}

INSTANTIATE_TEST_SUITE_P(Zones, TimelineBuckets, ::testing::ValuesIn(kCases), test::NameOf{});

// The timeline follows the console's rows: batches in, removals and deletions out, each event by
// the level of its severity.
TEST(EventTimeline, FollowsTheConsoleStateByLevel) {
    useZone("UTC");
    ConsoleState state;
    const std::int64_t hour = utc(2026, 12, 7, 12, 0);
    auto at = [&](int minute) { return std::to_string(hour + minute * 60); };
    state.applyBatch({{StoreChange::Kind::Set, at(1), "Kernel.Emergency", "h", "a"},
                      {StoreChange::Kind::Set, at(2), "User.Error", "h", "b"},
                      {StoreChange::Kind::Set, at(3), "Local7.Debug", "h", "c"},
                      {StoreChange::Kind::Set, at(4), "Local7.Debug", "h", "d"}});
    auto thisHour = [&] { return state.timeline().lastHours(hour + 3599, 1, state.levels()).front().levels; };
    EXPECT_EQ(thisHour(), (std::array<std::int64_t, 3>{2, 1, 1}));

    state.applyBatch({{StoreChange::Kind::Remove, at(4), "Local7.Debug", "h", "d"},
                      {StoreChange::Kind::Remove, at(9), "Local7.Debug", "h", "not held"}});
    EXPECT_EQ(thisHour(), (std::array<std::int64_t, 3>{1, 1, 1}));
    state.removeRows({{0, 1}}); // the two newest: c and b
    EXPECT_EQ(thisHour(), (std::array<std::int64_t, 3>{0, 0, 1}));
}

} // namespace
} // namespace kp
