#include "receiver/LossReport.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

using namespace std::chrono_literals;

LossReport::Format plain() {
    return [](std::uint64_t lost, std::uint64_t total, bool first, const std::string& reason) {
        return std::string(first ? "first " : "more ") + std::to_string(lost) + "/" + std::to_string(total) +
               " " + reason;
    };
}

// 1,750 of 40,930 kernel drops once went unreported: losses that came after a report, within its
// interval, waited for a further failure that never came.
TEST(LossReport, ReportsTheGrowthAfterTheIntervalWithoutAFurtherLoss) {
    LossReport losses(plain(), 60s);
    const auto t0 = LossReport::Clock::time_point{} + 1000s;
    EXPECT_FALSE(losses.due(t0));
    losses.add(5, "full");
    EXPECT_EQ(losses.due(t0), "first 5/5 full") << "the first loss is told at once";
    losses.add(3, "still full");
    EXPECT_TRUE(losses.pending());
    EXPECT_FALSE(losses.due(t0 + 30s));
    losses.add(2, "full again");
    EXPECT_FALSE(losses.due(t0 + 59s));
    EXPECT_EQ(losses.due(t0 + 60s), "more 5/10 full again");
    EXPECT_FALSE(losses.pending());
    EXPECT_FALSE(losses.due(t0 + 200s)) << "no growth, no report";
    losses.add(1, "once more");
    EXPECT_EQ(losses.due(t0 + 200s), "more 1/11 once more")
        << "the interval since the last report has passed";
    EXPECT_EQ(losses.total(), 11u);
}

// A stop leaves no later report to come: what was not told of yet is told then, within the interval.
TEST(LossReport, WhatRemainsUntoldIsToldAtOnceAtAStop) {
    LossReport losses(plain(), 60s);
    EXPECT_FALSE(losses.remaining());
    const auto t0 = LossReport::Clock::time_point{} + 1000s;
    losses.add(5, "full");
    EXPECT_EQ(losses.due(t0), "first 5/5 full");
    losses.add(2, "locked");
    EXPECT_FALSE(losses.due(t0 + 1s));
    EXPECT_EQ(losses.remaining(), "more 2/7 locked");
    EXPECT_FALSE(losses.remaining());
}

} // namespace
} // namespace kp
