#include "CaseName.h"
#include "Settings.h"
#include "core/RecentLevels.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kp {
namespace {

constexpr std::int64_t kT = 1765000020; // a minute's start
constexpr std::int64_t kMinute = 60;

struct Counted {
    std::int64_t at; // seconds after kT
    Severity severity;
    std::int64_t delta = 1;
};

struct Case {
    const char* name;
    std::vector<Counted> events; // in the order they arrive
    std::int64_t now;            // seconds after kT
    std::int64_t worst;          // under the default levels: 2 Emergency-Critical, 1 Error-Notice, 0 below
};

class RecentLevelsCases : public ::testing::TestWithParam<Case> {};

TEST_P(RecentLevelsCases, WorstLevelOfTheLastHour) {
    RecentLevels recent;
    for (const Counted& event : GetParam().events) {
        recent.count(std::to_string(kT + event.at), event.severity, event.delta);
    }
    EXPECT_EQ(recent.worst(kT + GetParam().now, kDefaultSeverityLevels), GetParam().worst);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RecentLevelsCases,
    ::testing::Values(Case{"No events", {}, 0, 0},
                      Case{"Only normal ones", {{0, Severity::Debug}, {5, Severity::Informational}}, 10, 0},
                      Case{"A warning ten minutes ago", {{0, Severity::Warning}}, 10 * kMinute, 1},
                      Case{"Severe within the hour beats a newer warning",
                           {{0, Severity::Emergency}, {59 * kMinute, Severity::Warning}},
                           59 * kMinute + 30,
                           2},
                      Case{"Severe ages out after an hour, the warning stays",
                           {{0, Severity::Emergency}, {30 * kMinute, Severity::Warning}},
                           60 * kMinute,
                           1},
                      Case{"Everything aged out",
                           {{0, Severity::Critical}, {kMinute, Severity::Notice}},
                           3 * 60 * kMinute,
                           0},
                      Case{"A deleted severe event no longer counts",
                           {{0, Severity::Alert}, {10, Severity::Error}, {0, Severity::Alert, -1}},
                           20,
                           1},
                      Case{"A minute's slot taken by a newer minute forgets the old one",
                           {{0, Severity::Emergency}, {60 * kMinute, Severity::Debug}},
                           60 * kMinute,
                           0},
                      Case{"An event an hour older than its slot's is not counted",
                           {{60 * kMinute, Severity::Notice}, {0, Severity::Emergency}},
                           60 * kMinute,
                           1},
                      Case{"An event older than the hour arriving late is not counted",
                           {{10 * kMinute, Severity::Debug}, {-2 * 60 * kMinute, Severity::Emergency}},
                           10 * kMinute,
                           0}),
    test::NameOf{});

TEST(RecentLevels, ALevelChangeAppliesToEventsAlreadyCounted) {
    RecentLevels recent;
    recent.count(kT, Severity::Debug, 1);
    SeverityLevels levels = kDefaultSeverityLevels;
    EXPECT_EQ(recent.worst(kT, levels), 0);
    levels[static_cast<std::size_t>(Severity::Debug)] = 2;
    EXPECT_EQ(recent.worst(kT, levels), 2);
}

} // namespace
} // namespace kp
