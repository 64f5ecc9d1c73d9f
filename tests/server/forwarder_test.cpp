/*
 * Tests one Forwarder draining a fake queue into a fake target, with pauses short enough that
 * retries happen within a test. Each test sets the target's failure settings before start(),
 * appends numbered events and waits for the queue to empty. It then stops the forwarder before
 * reading what the target received under the target's mutex. The reporter's printed lines are
 * captured under a mutex, since they arrive from the forwarder's thread while the test thread
 * reads them.
 */
#include "forward/Forwarder.h"

#include "ForwardFakes.h"
#include "ServerProcess.h"
#include "daemon/ErrorReporter.h"

#include <gtest/gtest.h>

#include <set>

namespace kp {
namespace {

using namespace std::chrono_literals;

class ForwarderTest : public ::testing::Test {
protected:
    ForwarderTest()
        : reporter_(std::chrono::seconds(0), [this](const std::string& line) {
              std::lock_guard lock(linesMutex_);
              lines_.push_back(line);
          }) {}

    // Every connection is a FakeConnection onto the single target_, so a reconnect reaches the
    // same FakeTarget and its counters add up across connections.
    std::unique_ptr<Forwarder> start(Forwarder::Options options = fastOptions()) {
        ForwardTarget target;
        target.host = "central";
        target.port = 514;
        auto forwarder = std::make_unique<Forwarder>(
            target, "tcp://central:514", queue_,
            [this](const ForwardTarget&, const StopSignal&, int) {
                return std::make_unique<test::FakeConnection>(target_);
            },
            reporter_, options);
        forwarder->start(1);
        return forwarder;
    }
    // Pauses of 5 to 20 ms keep reconnects and idle waits well inside the 5 s waits of the tests.
    static Forwarder::Options fastOptions() {
        Forwarder::Options options;
        options.firstPause = 5ms;
        options.longestPause = 20ms;
        options.idle = 20ms;
        options.batchRecords = 7; // several batches per test
        return options;
    }
    // Appends "event from" to "event to-1" in one call; texts must outlive the string_views handed
    // to append.
    void appendNumbered(int from, int to) {
        std::vector<std::string> texts;
        for (int i = from; i < to; ++i) {
            texts.push_back("event " + std::to_string(i));
        }
        std::string error;
        ASSERT_TRUE(queue_.append(std::vector<std::string_view>(texts.begin(), texts.end()), error));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(linesMutex_);
        return lines_;
    }

    std::mutex linesMutex_;
    std::vector<std::string> lines_;
    ErrorReporter reporter_;
    test::FakeForwardQueue queue_;
    test::FakeTarget target_;
};

TEST_F(ForwarderTest, SendsInOrderAndCommitsWhatWasWritten) {
    const auto forwarder = start();
    // With at most 7 records per batch, the 50 events take at least eight batches (seven of 7 and
    // one of 1), so order is checked across batches.
    appendNumbered(0, 50);
    ASSERT_TRUE(queue_.waitEmpty(5s));
    // Stopping first means no connection is still writing while received is read under the lock.
    forwarder->stop();
    std::lock_guard lock(target_.mutex);
    ASSERT_EQ(target_.received.size(), 50u);
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(target_.received[static_cast<std::size_t>(i)], "event " + std::to_string(i));
    }
    EXPECT_EQ(target_.connects, 1);
    EXPECT_TRUE(forwarder->connected());
    EXPECT_GE(queue_.syncs.load(), 1);
}

// A connection that breaks mid-batch: the rest of the queue goes again on a new connection, from the
// oldest record not delivered; nothing is missing, and the failure is reported with the target.
TEST_F(ForwarderTest, ABrokenConnectionResendsFromTheOldestNotDelivered) {
    target_.breakAfter = 10;
    const auto forwarder = start();
    appendNumbered(0, 40);
    ASSERT_TRUE(queue_.waitEmpty(5s));
    forwarder->stop();
    std::lock_guard lock(target_.mutex);
    // A resend may deliver some records twice, so completeness is checked by distinct texts rather
    // than by the raw count.
    const std::set<std::string> distinct(target_.received.begin(), target_.received.end());
    EXPECT_EQ(distinct.size(), 40u);
    // breakAfter ends the first connection after 10 records; a single reconnect then carries the
    // rest.
    EXPECT_EQ(target_.connects, 2);
    EXPECT_EQ(target_.received.back(), "event 39");
    EXPECT_EQ(lines().at(0),
              "Failed to forward to tcp://central:514: Connection reset by peer, trying again in 1 s");
}

// RELP-like: records count only once acknowledged; a dry queue asks for the acknowledgements, so
// the queue empties without more traffic.
TEST_F(ForwarderTest, ADryQueueFinishesTheConnectionSoThatEveryRecordIsDelivered) {
    target_.acknowledged = true;
    const auto forwarder = start();
    appendNumbered(0, 20);
    ASSERT_TRUE(queue_.waitEmpty(5s));
    forwarder->stop();
    std::lock_guard lock(target_.mutex);
    EXPECT_EQ(target_.received.size(), 20u);
    EXPECT_GE(target_.finishes, 1);
}

TEST_F(ForwarderTest, AnUnreachableTargetIsReportedAndTriedAgain) {
    target_.refuseConnects = 3;
    const auto forwarder = start();
    appendNumbered(0, 5);
    ASSERT_TRUE(queue_.waitEmpty(5s));
    forwarder->stop();
    // Three refused connects plus the one that succeeds make four.
    EXPECT_EQ(target_.connects, 4);
    const auto printed = lines();
    ASSERT_FALSE(printed.empty());
    EXPECT_EQ(printed[0], "Failed to forward to tcp://central:514: Connection refused, trying again in 1 s");
    EXPECT_TRUE(forwarder->connected());
    // Once a connect succeeds, lastError is empty again.
    EXPECT_EQ(forwarder->lastError(), "");
}

TEST_F(ForwarderTest, ConnectionStateAndLastErrorWhileTheTargetIsDown) {
    // Far more refusals than the test can use, so the target stays down throughout.
    target_.refuseConnects = 1000000;
    const auto forwarder = start();
    ASSERT_TRUE(test::waitUntil([&] { return forwarder->lastError() == "Connection refused"; }, 5s));
    EXPECT_FALSE(forwarder->connected());
}

TEST_F(ForwarderTest, DropsAreReportedWithTheTargetAndTheBound) {
    Forwarder::Options options = fastOptions();
    // The bound of 2 appears in each report as "(2 MiB)".
    options.queueMegabytes = 2;
    queue_.droppedRecords = 12345;
    const auto forwarder = start(options);
    ASSERT_TRUE(test::waitUntil([&] { return !lines().empty(); }, 5s));
    // Only the difference is reported at the stop: 12,400 − 12,345 = 55.
    queue_.droppedRecords = 12400;
    forwarder->stop(); // what was not told yet is told at the stop
    EXPECT_EQ(lines(),
              (std::vector<std::string>{
                  "forwarding to tcp://central:514: 12,345 oldest events dropped, the queue is full (2 MiB)",
                  "forwarding to tcp://central:514: 55 oldest events dropped, the queue is full (2 MiB)"}));
}

// Digits are grouped by threes from the right with commas.
TEST(GroupedNumber, Thousands) {
    EXPECT_EQ(groupedNumber(0), "0");
    EXPECT_EQ(groupedNumber(999), "999");
    EXPECT_EQ(groupedNumber(1000), "1,000");
    EXPECT_EQ(groupedNumber(1234567), "1,234,567");
}

} // namespace
} // namespace kp
