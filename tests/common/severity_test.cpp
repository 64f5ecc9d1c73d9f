/*
 * Checks how syslog priority numbers become "Facility.Severity" text, and the two readers of that
 * text: severityOf, which picks a severity out of it, and splitPriority, which splits it at the
 * dot. The number-to-text cases sit in one parameterised table, and each row reports under its own
 * name.
 */
#include "Severity.h"

#include "CaseName.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

struct PriorityCase {
    const char* name;
    std::optional<std::uint32_t> pri;
    std::string_view text;
};

// Makes gtest print only the case's name for a parameter, not its raw bytes.
void PrintTo(const PriorityCase& c, std::ostream* os) {
    *os << c.name;
}

class PriorityTextTest : public ::testing::TestWithParam<PriorityCase> {};

TEST_P(PriorityTextTest, FormsFacilityDotSeverityOrUnknown) {
    EXPECT_EQ(priorityText(GetParam().pri), GetParam().text);
}

// Each number is facility times eight plus severity. 13 is 1*8+5, User.Notice; 191 is 23*8+7, the
// last pair. 192 would be facility 24, past the table, and 0 gives Unknown as well.
INSTANTIATE_TEST_SUITE_P(
    Table, PriorityTextTest,
    ::testing::Values(PriorityCase{"None", std::nullopt, "Unknown"}, PriorityCase{"Zero", 0u, "Unknown"},
                      PriorityCase{"UserNotice", 13u, "User.Notice"},
                      PriorityCase{"Local1AsStoredMisspelt", 142u, "Loacl1.Informational"},
                      PriorityCase{"Highest", 191u, "Local7.Debug"},
                      PriorityCase{"AboveHighest", 192u, "Unknown"},
                      PriorityCase{"Security", 86u, "Security.Informational"},
                      PriorityCase{"KernelAlert", 1u, "Kernel.Alert"},
                      PriorityCase{"AlertFacility", 114u, "Alert.Critical"}),
    test::NameOf{});

TEST(SeverityLookup, FindsFirstStoredNameAnywhereInPriorityText) {
    EXPECT_EQ(severityOf("Alert.Debug"), Severity::Alert); // facility 14 wins over its severity
    EXPECT_EQ(severityOf("Local7.Debug"), Severity::Debug);
    EXPECT_EQ(severityOf("Loacl1.Informational"), Severity::Informational);
    EXPECT_EQ(severityOf("Unknown"), Severity::Unknown);
    EXPECT_EQ(severityOf("user.notice"), Severity::Unknown); // case-sensitive
}

// Text without a dot gives the whole text as both parts.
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
