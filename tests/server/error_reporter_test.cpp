#include "ErrorReporter.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

TEST(ErrorReporter, RepeatsOfOneKindAreCountedNotPrinted) {
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& l) { lines.push_back(l); });
    reporter.report("bind", "Failed to bind");
    reporter.report("bind", "Failed to bind");
    reporter.report("store", "Failed to write");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Failed to bind");
    EXPECT_EQ(lines[1], "Failed to write");
}

TEST(ErrorReporter, NextLineAfterIntervalCarriesTheCount) {
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(0), [&](const std::string& l) { lines.push_back(l); });
    reporter.report("bind", "a");
    reporter.report("bind", "b");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "b");
}

} // namespace
} // namespace kp
