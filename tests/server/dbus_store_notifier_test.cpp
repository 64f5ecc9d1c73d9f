/*
 * Runs DbusStoreNotifier against a private message bus started for each test, points it there
 * through DBUS_SYSTEM_BUS_ADDRESS, and checks what a BusSubscriber receives. batchOf builds
 * batches of StoreChange, and received turns each change into the notification it should produce,
 * so posted and delivered items compare directly. The fixture's ErrorReporter collects reported
 * lines under a mutex, which lets the tests check how often a failure is told. The tests cover
 * order and content, bus-name ownership, a missing bus, a frozen bus process, the single Reload
 * after an overflow, and postPatiently waiting without loss.
 */
#include "BusSubscriber.h"
#include "PrivateBus.h"
#include "ServerProcess.h"
#include "StoreSignal.h"
#include "TempDir.h"
#include "daemon/ErrorReporter.h"
#include "storesignal/DbusStoreNotifier.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;

// Builds Set entries numbered first to first+count-1, with date, host and message taken from the
// index, so each is distinct and a later batchOf call recreates the same item for comparison.
std::vector<StoreChange> batchOf(int first, int count) {
    std::vector<StoreChange> batch;
    for (int i = first; i < first + count; ++i) {
        batch.push_back({StoreChange::Kind::Set, std::to_string(1765000000 + i), "Local7.Debug",
                         "10.0.0." + std::to_string(i % 250), "message, number " + std::to_string(i)});
    }
    return batch;
}

test::ReceivedNotification received(const StoreChange& n) {
    return {std::string(typeText(n.kind)), n.Date, n.Priority, n.Host, n.Message};
}

class DbusStoreNotifierTest : public ::testing::Test {
protected:
    // The one-hour interval keeps a repeated failure to a single line for the length of a test.
    DbusStoreNotifierTest()
        : reporter_(std::chrono::seconds(3600), [this](const std::string& line) {
              std::lock_guard lock(mutex_);
              reported_.push_back(line);
          }) {}
    std::vector<std::string> reported() {
        std::lock_guard lock(mutex_);
        return reported_;
    }
    // Declared before reporter_, so both exist before the callback stored in reporter_ can run,
    // and both outlive it on destruction.
    std::mutex mutex_;
    std::vector<std::string> reported_;
    ErrorReporter reporter_;
};

TEST_F(DbusStoreNotifierTest, BatchesArriveInOrderWithTheFiveKeys) {
    test::PrivateBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    test::BusSubscriber subscriber(bus.address());
    std::vector<test::ReceivedNotification> expected;
    {
        DbusStoreNotifier notifier(reporter_);
        // Batches of 1, 2 and 300 items make 304 notifications, with the Remove added after them.
        for (auto [first, count] : {std::pair{0, 1}, {1, 2}, {3, 300}}) {
            auto batch = batchOf(first, count);
            for (const auto& n : batch) {
                expected.push_back(received(n));
            }
            notifier.post(std::move(batch));
        }
        // Valid UTF-8 in the host passes unchanged, while the lone bytes 0xE9 and 0xFF in the
        // message arrive as '?'.
        notifier.post({{StoreChange::Kind::Remove, "1", "User.Notice", "h\xc3\xa9", "caf\xe9 \xff"}});
        expected.push_back({"Remove", "1", "User.Notice", "h\xc3\xa9", "caf? ?"});
        notifier.flush();
        EXPECT_EQ(notifier.dropped(), 0u);
    }
    // Waited for only after the notifier is destroyed; the subscriber was connected before the
    // first post, so nothing is missed.
    ASSERT_TRUE(subscriber.waitFor(expected.size(), 10s));
    EXPECT_EQ(subscriber.received(), expected);
    EXPECT_EQ(subscriber.malformed(), 0u);
    EXPECT_TRUE(reported().empty());
}

// A client connection of the test's own on `address`.
struct TestBus {
    explicit TestBus(const std::string& address) {
        // A failing step records a non-fatal gtest failure and construction goes on.
        if (sd_bus_new(&bus) < 0 || sd_bus_set_address(bus, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus, 1) < 0 || sd_bus_start(bus) < 0) {
            ADD_FAILURE() << "cannot connect to " << address;
        }
    }
    ~TestBus() { sd_bus_flush_close_unref(bus); }
    TestBus(const TestBus&) = delete;
    TestBus& operator=(const TestBus&) = delete;

    // The unique name of the owner of `name`, empty when it has none.
    std::string ownerOf(const char* name) const {
        const char* owner = nullptr;
        sd_bus_message* reply = nullptr;
        std::string result;
        // GetNameOwner fails when nobody owns the name, which leaves result empty.
        if (sd_bus_call_method(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                               "GetNameOwner", nullptr, &reply, "s", name) >= 0 &&
            sd_bus_message_read(reply, "s", &owner) >= 0) {
            result = owner;
        }
        sd_bus_message_unref(reply);
        return result;
    }

    sd_bus* bus = nullptr;
};

TEST_F(DbusStoreNotifierTest, OwnsTheStoreNameOrSaysOnceWhyNotAndSendsAllTheSame) {
    test::PrivateBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    test::BusSubscriber subscriber(bus.address());
    TestBus observer(bus.address());
    {
        DbusStoreNotifier notifier(reporter_);
        notifier.post(batchOf(0, 1));
        notifier.flush();
        // While the notifier is alive and has flushed, some connection owns the store name.
        EXPECT_FALSE(observer.ownerOf(store_signal::kBusName).empty());
    }
    // The bus notices the closed connection on its own time.
    EXPECT_TRUE(test::waitUntil([&] { return observer.ownerOf(store_signal::kBusName).empty(); }, 10s))
        << "released with the connection";
    EXPECT_TRUE(reported().empty());

    // Someone else holds the name: one line says so, and the signals go out all the same.
    ASSERT_GE(sd_bus_request_name(observer.bus, store_signal::kBusName, 0), 0);
    {
        // The short reconnect interval gives the notifier many chances to retry within the test,
        // which gives weight to the one-line check below.
        DbusStoreNotifier notifier(reporter_, {.reconnectInterval = 10ms});
        notifier.post(batchOf(1, 1));
        notifier.flush();
        notifier.post(batchOf(2, 1));
        notifier.flush();
    }
    // Three signals in all: one from the first notifier and two posted here.
    ASSERT_TRUE(subscriber.waitFor(3, 10s));
    const auto lines = reported();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Failed to own the bus name org.kestrelpoint.Store: "), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find("another process owns it"), std::string::npos) << lines[0];
}

TEST_F(DbusStoreNotifierTest, WithoutABusDropsAndSaysSoOnceThenConnectsWhenOneAppears) {
    test::TempDir dir;
    const std::string socket = dir.file("bus");
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + socket).c_str(), 1);
    DbusStoreNotifier notifier(reporter_,
                               {.queueBytes = 100000, .signalLimit = 100, .reconnectInterval = 50ms});
    for (int i = 0; i < 5; ++i) {
        notifier.post(batchOf(i * 10, 10));
        notifier.flush();
    }
    // Nothing listens on the socket path, so every item is dropped: 5 batches of 10 make 50.
    EXPECT_EQ(notifier.dropped(), 50u);
    const auto lines = reported();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("system bus"), std::string::npos);

    // A bus started on the same path can be found by the notifier's periodic reconnect; the loop
    // keeps posting because items posted before the connection exists are dropped.
    test::PrivateBus bus(socket);
    test::BusSubscriber subscriber(bus.address());
    EXPECT_TRUE(test::waitUntil(
        [&] {
            notifier.post(batchOf(100, 1));
            notifier.flush();
            return subscriber.waitFor(1, 20ms);
        },
        10s));
}

TEST_F(DbusStoreNotifierTest, AStalledBusNeverBlocksThePosterAndOverflowIsCounted) {
    test::PrivateBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    // SIGSTOP freezes the bus process, so it stops reading and the notifier's queue fills.
    bus.process().signal(SIGSTOP);
    {
        DbusStoreNotifier notifier(reporter_,
                                   {.queueBytes = 200000, .signalLimit = 100, .reconnectInterval = 50ms});
        // Built beforehand, so that the clock measures the posts alone (the sanitizer builds make
        // building them slow).
        std::vector<std::vector<StoreChange>> batches;
        for (int i = 0; i < 3000; ++i) {
            // 3000 batches of 100 changes far exceed the 200000-byte queue, so drops are certain.
            batches.push_back(batchOf(i * 100, 100));
        }
        const auto start = std::chrono::steady_clock::now();
        for (auto& batch : batches) {
            notifier.post(std::move(batch));
        }
        // post must return without waiting on the bus; 3000 posts finishing within 5 s shows it
        // does not block.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
        EXPECT_GT(notifier.dropped(), 0u);
        bool overflowReported = false;
        for (const auto& line : reported()) {
            overflowReported = overflowReported || line.find("does not keep up") != std::string::npos;
        }
        EXPECT_TRUE(overflowReported);
        // Resumed before the closing brace, so the bus is running again when the notifier is
        // destroyed.
        bus.process().signal(SIGCONT);
    }
}

// A queue that overflowed owes the consoles one "Reload", sent once there is room again and after
// what was queued before it; a later batch that fits owes nothing more.
TEST_F(DbusStoreNotifierTest, AfterAnOverflowExactlyOneReloadFollows) {
    test::PrivateBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    test::BusSubscriber subscriber(bus.address());
    std::uint64_t dropped = 0;
    {
        DbusStoreNotifier notifier(reporter_,
                                   {.queueBytes = 20000, .signalLimit = 100, .reconnectInterval = 50ms});
        // Stalled before the sender connects: its first round waits for the bus throughout, so
        // every drop falls in one gap.
        bus.process().signal(SIGSTOP);
        for (int i = 0; i < 500; ++i) {
            notifier.post(batchOf(i * 10, 10));
        }
        // Read before the bus resumes, so the count covers only the stalled span.
        dropped = notifier.dropped();
        bus.process().signal(SIGCONT);
        // Flushed before the last post, so the queue has drained and that batch fits; it must not
        // add a second Reload.
        notifier.flush();
        notifier.post(batchOf(100000, 1));
        notifier.flush();
    }
    ASSERT_GT(dropped, 0u);
    const auto last = received(batchOf(100000, 1).front());
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const auto got = subscriber.received();
            return !got.empty() && got.back() == last;
        },
        30s));
    const auto got = subscriber.received();
    const auto reloads =
        std::count_if(got.begin(), got.end(), [](const auto& n) { return n.Type == "Reload"; });
    EXPECT_EQ(reloads, 1);
    // Everything sent is what was posted less what was dropped, plus the Reload.
    EXPECT_EQ(got.size(), 500u * 10u + 1u - dropped + 1u);
    EXPECT_EQ(got[got.size() - 2].Type, "Reload"); // after the queued batches, before the later one
}

// The removal pass posts patiently: it waits for the bus to catch up instead of losing its
// notifications, and leaves half of the queue to the receiver.
TEST_F(DbusStoreNotifierTest, PatientPostsWaitForRoomAndLoseNothing) {
    test::PrivateBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    test::BusSubscriber subscriber(bus.address());
    constexpr int kBatches = 400;
    constexpr int kPerBatch = 100;
    {
        DbusStoreNotifier notifier(reporter_,
                                   {.queueBytes = 200000, .signalLimit = 100, .reconnectInterval = 50ms});
        // Frozen after the notifier is built; the resume thread thaws it after 500 ms, so
        // postPatiently must wait through the stall rather than drop.
        bus.process().signal(SIGSTOP);
        std::thread resume([&] {
            std::this_thread::sleep_for(500ms);
            bus.process().signal(SIGCONT);
        });
        for (int i = 0; i < kBatches; ++i) {
            notifier.postPatiently(batchOf(i * kPerBatch, kPerBatch));
        }
        resume.join();
        notifier.flush();
        EXPECT_EQ(notifier.dropped(), 0u);
    }
    ASSERT_TRUE(subscriber.waitFor(kBatches * kPerBatch, 30s));
    const auto got = subscriber.received();
    ASSERT_EQ(got.size(), static_cast<std::size_t>(kBatches * kPerBatch));
    // The final item delivered is the last one posted, index 39999.
    EXPECT_EQ(got.back(), received(batchOf(kBatches * kPerBatch - 1, 1).front()));
}

} // namespace
} // namespace kp
