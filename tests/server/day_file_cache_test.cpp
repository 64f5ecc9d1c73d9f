#include "DateFormatter.h"
#include "receiver/DatagramDecoder.h"
#include "receiver/DayFileCache.h"

#include <unicode/timezone.h>

#include <gtest/gtest.h>

namespace kp {
namespace {

// Berlin: UTC+1 in winter, UTC+2 in summer; 2026-03-29 has 23 hours, 2026-10-25 has 25.
class DayFileCacheTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Europe/Berlin"));
    }
    DayFileCache cache_{"/data"};
};

TEST_F(DayFileCacheTest, LastHalfSecondOfADayStaysInThatDayWhileItsDateRoundsUp) {
    const double instant = 1796684399.6; // 2026-12-07 23:59:59.6 local
    EXPECT_EQ(cache_.pathFor(instant), "/data/2026-12-07.log");
    char date[kDateTextSize];
    EXPECT_EQ(std::string_view(date, formatDateSeconds(instant, date)), "1796684400");
    EXPECT_EQ(cache_.pathFor(instant + 0.5), "/data/2026-12-08.log");
}

TEST_F(DayFileCacheTest, BoundsFollowClockChanges) {
    EXPECT_EQ(cache_.pathFor(1774740600.0), "/data/2026-03-29.log"); // 00:30 local, still winter time
    EXPECT_TRUE(cache_.sameDay(1774819800.0));                       // 23:30 local, summer time
    EXPECT_FALSE(cache_.sameDay(1774822200.0));                      // 00:10 the next day
    EXPECT_EQ(cache_.pathFor(1774822200.0), "/data/2026-03-30.log");

    EXPECT_EQ(cache_.pathFor(1792881000.0), "/data/2026-10-25.log"); // 00:30 local, summer time
    EXPECT_TRUE(cache_.sameDay(1792879200.0));                       // 00:00 local (22:00 UTC the day before)
    EXPECT_TRUE(cache_.sameDay(1792969199.0));  // 23:59:59 local, winter time: 25 hours on
    EXPECT_FALSE(cache_.sameDay(1792969200.0)); // midnight
}

TEST_F(DayFileCacheTest, AgreesWithTheFormatterAcrossAYear) {
    const DateFormatter formatter = DateFormatter::dayFile();
    for (double t = 1767225600.0; t < 1767225600.0 + 366 * 86400.0; t += 2222.5) {
        ASSERT_EQ(cache_.pathFor(t), "/data/" + formatter.format(t) + ".log") << std::fixed << t;
    }
}

} // namespace
} // namespace kp
