#include "Paths.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace kp {
namespace {

struct PortCase {
    const char* text;
    std::optional<std::uint16_t> port;
};

class ParsePortTest : public ::testing::TestWithParam<PortCase> {};

TEST_P(ParsePortTest, TakesOnlyADecimalPortNumber) {
    EXPECT_EQ(paths::parsePort(GetParam().text), GetParam().port);
}

INSTANTIATE_TEST_SUITE_P(Table, ParsePortTest,
                         ::testing::Values(PortCase{"514", 514}, PortCase{"1", 1}, PortCase{"65535", 65535},
                                           PortCase{"05140", 5140}, PortCase{"0", std::nullopt},
                                           PortCase{"65536", std::nullopt}, PortCase{"-1", std::nullopt},
                                           PortCase{"+514", std::nullopt}, PortCase{" 514", std::nullopt},
                                           PortCase{"514 ", std::nullopt}, PortCase{"51x4", std::nullopt},
                                           PortCase{"syslog", std::nullopt}, PortCase{"", std::nullopt},
                                           PortCase{"99999999999999999999", std::nullopt}));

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
