#include "StoreTorture.h"

#include <gtest/gtest.h>

#include <sstream>

namespace kp {
namespace {

// The store's promises under kills, removal passes and deletions from another process, at a size
// that runs in well under a minute; bench/store_torture_bench.cpp runs the same at any size.
TEST(StoreTorture, EveryStoredEventStaysExactlyOnceAndNothingDeletedOrRemovedComesBack) {
    std::ostringstream log;
    test::TortureOptions options;
    options.log = &log;
    const test::TortureReport report = test::runStoreTorture(options);

    std::string problems;
    for (const std::string& problem : report.problems) {
        problems += problem + "\n";
    }
    EXPECT_TRUE(report.problems.empty()) << problems << log.str();
    EXPECT_GT(report.killedRewrites, 0u) << "some kill must land in the middle of a rewrite\n" << log.str();
    EXPECT_GT(report.deleted, 0u);
    EXPECT_GT(report.removed, 0u);
    EXPECT_GT(report.stored, report.sent / 2) << log.str();
}

} // namespace
} // namespace kp
