#pragma once

#include "daemon/ErrorReporter.h"
#include "storesignal/StoreNotifier.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kp {

// Sends the store notifications as the "Kestrelpoint" signal (aa{ss}) on the system bus
// (DBUS_SYSTEM_BUS_ADDRESS when set). post() only queues: a sender thread of its own talks to the
// bus, so the receiver never waits for it. The queue is bounded; what does not fit is dropped and
// counted. Without a bus the notifications are dropped, reported once per interval, and the sender
// connects again later. After a loss, one "Reload" notification follows once there is room again,
// so that a console's live list never silently misses events. Lives as long as the server; stopped and joined
// by its destructor.
class DbusStoreNotifier final : public StoreNotifier {
public:
    struct Options {
        std::size_t queueBytes = 64u << 20; // text of the notifications waiting for the bus
        std::size_t signalLimit = 4096;     // notifications merged into one signal at most
        std::chrono::milliseconds reconnectInterval{3000};
    };

    explicit DbusStoreNotifier(ErrorReporter& reporter) : DbusStoreNotifier(reporter, Options{}) {}
    DbusStoreNotifier(ErrorReporter& reporter, Options options);
    DbusStoreNotifier(const DbusStoreNotifier&) = delete;
    DbusStoreNotifier& operator=(const DbusStoreNotifier&) = delete;
    ~DbusStoreNotifier() override;

    void post(std::vector<StoreChange> batch) override;
    void post(StoreNotificationBatch batch) override;
    void postPatiently(std::vector<StoreChange> batch) override;

    // Waits until every queued notification has been handed to the bus or dropped (tests, benchmarks).
    void flush();
    [[nodiscard]] std::uint64_t dropped() const;

private:
    void run();
    // Queues the "Reload" owed after a loss, when it fits. Called with the mutex held.
    void queueOwedReload();

    ErrorReporter& reporter_;
    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::condition_variable room_; // the sender handed queued bytes to the bus
    std::deque<StoreNotificationBatch> queue_;
    std::size_t queuedBytes_ = 0;
    bool sending_ = false;
    bool stopping_ = false;
    std::uint64_t overflowed_ = 0;
    std::uint64_t unannounced_ = 0;
    bool reloadOwed_ = false;
    std::thread thread_;
};

} // namespace kp
