/*
 * Tests StopSignal: waitFor returns true when its time runs out and false once stop has been
 * called from another thread. A stop stays in force for every later wait, a second stop is
 * harmless, and fd stays readable for poll.
 */
#include "daemon/StopSignal.h"

#include <poll.h>

#include <gtest/gtest.h>

#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;

TEST(StopSignal, AWaitRunsOutUntilAStopFromAnotherThreadEndsItAndEveryLaterOne) {
    StopSignal stop;
    EXPECT_TRUE(stop.waitFor(5ms));
    EXPECT_FALSE(stop.stopped());

    std::thread stopper([&] {
        std::this_thread::sleep_for(20ms);
        stop.stop();
    });
    // Returns false after about 20 ms, when the other thread stops it, long before the hour is up.
    EXPECT_FALSE(stop.waitFor(1h));
    stopper.join();
    EXPECT_TRUE(stop.stopped());
    EXPECT_FALSE(stop.waitFor(1h)) << "a stop is not used up by the first wait";
    stop.stop(); // again: harmless
    pollfd p{stop.fd(), POLLIN, 0};
    EXPECT_EQ(::poll(&p, 1, 0), 1) << "the descriptor stays readable for a worker's own poll";
}

} // namespace
} // namespace kp
