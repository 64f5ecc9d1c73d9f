/*
 * Tests DateFormatter with ICU's default time zone fixed to Asia/Tokyo, so the day-file name
 * follows the local date rather than UTC. Also checks that AM/PM in a setting becomes ICU's "a"
 * marker.
 */
#include "DateFormatter.h"

#include <unicode/timezone.h>

#include <gtest/gtest.h>

namespace kp {
namespace {

class DateFormatterTest : public ::testing::Test {
protected:
    // Set once before any test of the suite, because every expected date assumes this zone.
    static void SetUpTestSuite() { icu::TimeZone::adoptDefault(icu::TimeZone::createTimeZone("Asia/Tokyo")); }
};

TEST_F(DateFormatterTest, DayFileNameIsLocalDateWithAsciiDigits) {
    const DateFormatter day = DateFormatter::dayFile();
    EXPECT_EQ(day.format(1796684399.6), "2026-12-08"); // 2026-12-07 22:59:59.6 UTC is the 8th in Tokyo
    EXPECT_EQ(day.format(1796655599.9), "2026-12-07"); // 23:59:59.9 local
    EXPECT_EQ(day.format(1796655600.0), "2026-12-08"); // local midnight
}

TEST_F(DateFormatterTest, AmPmInTheSettingBecomesTheMarker) {
    EXPECT_EQ(icuPatternFromSetting("h:mm AM/PM, AM/PM"), "h:mm a, a");
    EXPECT_EQ(DateFormatter::pattern("yyyy").format(1796655600.0), "2026");
    EXPECT_FALSE(DateFormatter::display("").format(1796655600.0).empty());
}

} // namespace
} // namespace kp
