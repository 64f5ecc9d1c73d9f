#include "Severity.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

struct PriorityCase {
    std::optional<std::uint32_t> pri;
    std::string_view text;
};

class PriorityTextTest : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(PriorityTextTest, FormsFacilityDotSeverityOrUnknown) {
    EXPECT_EQ(priorityText(GetParam().pri), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Table, PriorityTextTest,
                         ::testing::Values(PriorityCase{std::nullopt, "Unknown"}, PriorityCase{0u, "Unknown"},
                                           PriorityCase{13u, "User.Notice"}, PriorityCase{142u, "Loacl1.Informational"},
                                           PriorityCase{191u, "Local7.Debug"}, PriorityCase{192u, "Unknown"},
                                           PriorityCase{86u, "Security.Informational"},
                                           PriorityCase{1u, "Kernel.Alert"}, PriorityCase{114u, "Alert.Critical"}));

TEST(SeverityLookup, FindsFirstStoredNameAnywhereInPriorityText) {
    EXPECT_EQ(severityOf("Alert.Debug"), Severity::Alert); // facility 14 wins over its severity
    EXPECT_EQ(severityOf("Local7.Debug"), Severity::Debug);
    EXPECT_EQ(severityOf("Loacl1.Informational"), Severity::Informational);
    EXPECT_EQ(severityOf("Unknown"), Severity::Unknown);
    EXPECT_EQ(severityOf("user.notice"), Severity::Unknown); // case-sensitive
}

TEST(SplitPriority, UnknownIsBothFacilityAndSeverity) {
    auto parts = splitPriority("Unknown");
    EXPECT_EQ(parts.facility, "Unknown");
    EXPECT_EQ(parts.severity, "Unknown");
    parts = splitPriority("Local7.Debug");
    EXPECT_EQ(parts.facility, "Local7");
    EXPECT_EQ(parts.severity, "Debug");
}

} // namespace
} // namespace kp
