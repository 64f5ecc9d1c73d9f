#pragma once

#include "daemon/StopSignal.h"
#include "forward/ForwardConnection.h"
#include "forward/ForwardQueue.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace kp {

class ErrorReporter;

// Sends one target's queue to the target, on a thread of its own ("kp-fwd-N"): reads a batch,
// sends it, commits what the connection reports delivered (written for UDP, TCP and TLS,
// acknowledged for RELP), and when the queue runs dry for a moment finishes the connection so that
// every record sent is delivered. A broken connection is closed, the queue rewound to the oldest
// record not delivered and the connection made again after a pause that doubles from a second up
// to a minute, and starts again from a second once records are delivered. Failures and the queue's
// drops are reported on standard error, rate-limited. Owned by Forwarding.
class Forwarder {
public:
    using ConnectionFactory = std::function<std::unique_ptr<ForwardConnection>(
        const ForwardTarget&, const StopSignal&, int timeoutMs)>;

    struct Options {
        int connectionTimeoutMs = 10000;
        std::chrono::milliseconds firstPause{1000};
        std::chrono::milliseconds longestPause{60000};
        // How long the queue is empty before the connection is finished.
        std::chrono::milliseconds idle{100};
        // Drops are reported at once, then at most this often, with the count since the last line.
        std::chrono::milliseconds dropReportInterval{60000};
        std::size_t batchRecords = 1024;
        std::size_t batchBytes = std::size_t{1} << 20;
        std::uint64_t queueMegabytes = 1024; // for the report of drops
    };

    Forwarder(ForwardTarget target, std::string key, ForwardQueue& queue, ConnectionFactory connect,
              ErrorReporter& reporter, Options options);
    Forwarder(const Forwarder&) = delete;
    Forwarder& operator=(const Forwarder&) = delete;
    ~Forwarder();

    void start(int index);
    // Stops sending; what was sent but not yet delivered gets `grace` to be (RELP: acknowledged),
    // then the connection's waits are cut short. The committed position is made durable.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));
    // Asks the thread to stop without waiting for it (a reload no longer names the target).
    void requestStop() { stop_.stop(); }
    [[nodiscard]] bool stopping() const { return stop_.stopped(); }

    [[nodiscard]] bool connected() const { return connected_.load(std::memory_order_relaxed); }
    [[nodiscard]] std::string lastError() const;
    [[nodiscard]] const std::string& key() const { return key_; }

private:
    void run();
    bool connect();
    void send();
    void settle();
    void broken(std::string reason); // by value: the reason is often the connection's own error()
    void pause();
    void reportDrops(bool final);

    ForwardTarget target_;
    std::string key_;
    ForwardQueue& queue_;
    ConnectionFactory factory_;
    ErrorReporter& reporter_;
    Options options_;

    StopSignal stop_;  // ends the loop
    StopSignal abort_; // ends the connection's waits: after the stop's grace
    std::thread thread_;
    std::mutex doneMutex_;
    std::condition_variable doneCondition_;
    bool done_ = false;

    // The sending thread's own.
    std::unique_ptr<ForwardConnection> connection_;
    std::deque<std::uint64_t> inFlight_; // sequences sent on this connection, not yet delivered
    std::uint64_t settled_ = 0;          // delivered() already committed
    std::chrono::milliseconds pause_;
    std::uint64_t droppedReported_ = 0;
    std::chrono::steady_clock::time_point lastDropReport_{};

    std::atomic<bool> connected_{false};
    mutable std::mutex errorMutex_;
    std::string lastError_;
};

// 12345 as "12,345", as the drop report writes counts.
[[nodiscard]] std::string groupedNumber(std::uint64_t value);

} // namespace kp
