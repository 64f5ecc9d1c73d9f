/*
 * Checks paths::parsePort against a table of accepted and rejected texts, and checks that
 * syslogPortChoice reads the port environment variable, reporting an invalid value while falling
 * back to the default.
 */
#include "Paths.h"

#include "CaseName.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kp {
namespace {

struct PortCase {
    const char* name;
    const char* text;
    // nullopt means the text must be rejected.
    std::optional<std::uint16_t> port;
};

// GoogleTest uses this to describe a parameter in failure output; the quotes make leading and
// trailing spaces visible.
void PrintTo(const PortCase& c, std::ostream* os) {
    *os << c.name << " \"" << c.text << '"';
}

class ParsePortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(ParsePortTest, TakesOnlyADecimalPortNumber) {
    EXPECT_EQ(paths::parsePort(GetParam().text), GetParam().port);
}

// Only plain decimal digits in the range 1 to 65535 are accepted, and leading zeros are allowed,
// so "05140" reads as 5140; signs, blanks, service names, empty text and a value too large for any
// integer all give nullopt.
INSTANTIATE_TEST_SUITE_P(
    Table, ParsePortTest,
    ::testing::Values(PortCase{"Default", "514", 514}, PortCase{"Lowest", "1", 1},
                      PortCase{"Highest", "65535", 65535}, PortCase{"LeadingZero", "05140", 5140},
                      PortCase{"Zero", "0", std::nullopt}, PortCase{"AboveHighest", "65536", std::nullopt},
                      PortCase{"Negative", "-1", std::nullopt}, PortCase{"PlusSign", "+514", std::nullopt},
                      PortCase{"LeadingSpace", " 514", std::nullopt},
                      PortCase{"TrailingSpace", "514 ", std::nullopt},
                      PortCase{"LetterInside", "51x4", std::nullopt},
                      PortCase{"ServiceName", "syslog", std::nullopt}, PortCase{"Empty", "", std::nullopt},
                      PortCase{"Overflow", "99999999999999999999", std::nullopt}),
    test::NameOf{});

// An out-of-range value is echoed back in rejected, while an empty value is treated like an unset
// one and leaves rejected empty; the final unsetenv also keeps the variable away from later tests.
TEST(SyslogPortChoice, NamesARejectedSettingAndFallsBackToTheDefault) {
    ::setenv("KESTRELPOINT_PORT", "5514", 1);
    EXPECT_EQ(paths::syslogPortChoice().port, 5514);
    EXPECT_EQ(paths::syslogPortChoice().rejected, "");
    ::setenv("KESTRELPOINT_PORT", "70000", 1);
    EXPECT_EQ(paths::syslogPortChoice().port, paths::kDefaultSyslogPort);
    EXPECT_EQ(paths::syslogPortChoice().rejected, "70000");
    ::setenv("KESTRELPOINT_PORT", "", 1);
    EXPECT_EQ(paths::syslogPortChoice().port, paths::kDefaultSyslogPort);
    EXPECT_EQ(paths::syslogPortChoice().rejected, "");
    ::unsetenv("KESTRELPOINT_PORT");
    EXPECT_EQ(paths::syslogPortChoice().port, paths::kDefaultSyslogPort);
    EXPECT_EQ(paths::syslogPortChoice().rejected, "");
}

} // namespace
} // namespace kp
