/*
 * Tests WorkerPool::stop with a grace period, using a fixture that collects every reported line.
 * When five quick jobs finish within the grace, stop drops nothing, leaves the cancellation unset
 * and makes the pool refuse further work. When a job blocks past the grace, the pool must cancel
 * it and drop the three jobs queued behind it.
 */
#include "actions/WorkerPool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

namespace kp {
namespace {

using namespace std::chrono_literals;

class WorkerPoolStop : public ::testing::Test {
protected:
    std::vector<std::string> reported_;
    ErrorReporter reporter_{std::chrono::seconds(0),
                            [this](const std::string& l) { reported_.push_back(l); }};
};

TEST_F(WorkerPoolStop, JobsThatEndWithinTheGraceAllRun) {
    WorkerPool pool("test", 1, 8, reporter_);
    std::atomic<int> ran{0};
    for (int i = 0; i < 5; ++i) {
        ASSERT_TRUE(pool.submit([&] { ++ran; }));
    }
    // stop returns how many queued jobs it dropped: 0 here, 3 in the test below.
    EXPECT_EQ(pool.stop(10s), 0u);
    EXPECT_EQ(ran, 5);
    EXPECT_FALSE(pool.cancelled().stopped());
    EXPECT_FALSE(pool.submit([] {})) << "a stopped pool takes no more work";
}

// A job that outlasts the grace is told to end; the jobs behind it are dropped and counted.
TEST_F(WorkerPoolStop, AfterTheGraceTheRunningJobIsCancelledAndTheQueuedOnesDropped) {
    WorkerPool pool("test", 1, 8, reporter_);
    std::atomic<bool> started{false};
    std::atomic<bool> cancelled{false};
    std::atomic<int> ranBehind{0};
    ASSERT_TRUE(pool.submit([&] {
        started = true;
        // The job waits on the pool's own cancellation for up to an hour; the test expects this
        // waitFor to return false once stop gives up on the 20 ms grace.
        cancelled = !pool.cancelled().waitFor(1h);
    }));
    for (int i = 0; i < 3; ++i) {
        ASSERT_TRUE(pool.submit([&] { ++ranBehind; }));
    }
    // Spinning until the first job has started means stop finds it running and the other three
    // still queued, so the dropped count is exactly 3.
    while (!started) {
        std::this_thread::yield();
    }
    EXPECT_EQ(pool.stop(20ms), 3u);
    EXPECT_TRUE(cancelled);
    EXPECT_EQ(ranBehind, 0);
}

} // namespace
} // namespace kp
