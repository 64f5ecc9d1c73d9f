/*
 * Checks that BackgroundPriority::lowerCurrentThread raises only the calling thread's nice value,
 * that a NormalWhileLocked object puts that thread back at nice 0 for its scope, and that the
 * lowered level returns when the object is destroyed. The test skips itself when the process may
 * not raise a thread's priority.
 */
#include "maintenance/BackgroundPriority.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

namespace kp {
namespace {

// With PRIO_PROCESS and a thread id from gettid, getpriority reads the nice value of that one
// thread, not of the whole process.
int threadNice() {
    return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()));
}

TEST(BackgroundPriority, LowWhileWorkingNormalWhileHoldingALock) {
    // The run itself may be niced (ctest under nice): the caller's own level is the one to keep.
    const int callerNice = threadNice();
    // Probed on a throwaway thread: going from nice 1 back to 0 needs the right to raise priority,
    // which NormalWhileLocked also needs.
    bool mayRaise = false;
    std::thread([&] {
        (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 1);
        mayRaise = ::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), 0) == 0;
    }).join();
    if (!mayRaise) {
        GTEST_SKIP() << "this process may not raise a thread's priority";
    }
    int lowered = 0;
    int whileLocked = 0;
    int afterwards = 0;
    // Runs on its own thread so the lowered level never sticks to the test's thread, which the
    // last expectation checks.
    std::thread([&] {
        BackgroundPriority::lowerCurrentThread();
        lowered = threadNice();
        {
            const BackgroundPriority::NormalWhileLocked normal;
            whileLocked = threadNice();
        }
        afterwards = threadNice();
    }).join();
    EXPECT_GT(lowered, 0);
    EXPECT_EQ(whileLocked, 0);
    EXPECT_EQ(afterwards, lowered);
    EXPECT_EQ(threadNice(), callerNice) << "the calling thread is not touched";
}

} // namespace
} // namespace kp
