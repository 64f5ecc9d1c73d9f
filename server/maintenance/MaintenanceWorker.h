#pragma once

#include "daemon/StopSignal.h"

#include <chrono>
#include <cstddef>
#include <functional>
#include <thread>

namespace kp {

// The thread, the minute's cycle and the pacing that the store's maintenance passes (removal,
// export) share: a pass runs at lowered priority, yields after every batch of lines, and ends at
// once when stopped. Owned by the maintenance class; stop() joins.
class MaintenanceWorker {
public:
    static constexpr auto kCyclePause = std::chrono::milliseconds(60'000);
    static constexpr std::size_t kBatchLines = 4096;
    static constexpr auto kBatchPause = std::chrono::milliseconds(1);

    MaintenanceWorker() = default;
    MaintenanceWorker(const MaintenanceWorker&) = delete;
    MaintenanceWorker& operator=(const MaintenanceWorker&) = delete;
    ~MaintenanceWorker();

    // Starts a thread that calls `body` (normally runCycles) unless one runs already.
    void start(std::function<void()> body);
    // Ends pauses and passes at once and joins the thread.
    void stop();
    // Lowers the calling thread's priority, then runs `pass` once a minute until stopped.
    void runCycles(const std::function<void()>& pass);
    // Called once per line handled: pauses briefly after every batch. False when stopped.
    [[nodiscard]] bool pace();
    [[nodiscard]] bool stopped() const { return stop_.stopped(); }

private:
    StopSignal stop_;
    std::size_t linesSincePause_ = 0;
    std::thread thread_;
};

} // namespace kp
