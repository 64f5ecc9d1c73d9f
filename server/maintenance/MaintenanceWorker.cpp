/*
 * Runs one maintenance body on its own thread. start() launches it at most once, runCycles repeats
 * a pass with a minute's pause, pace() yields every 4096 lines, and stop() signals the stop and
 * then joins.
 */
#include "maintenance/MaintenanceWorker.h"

#include "maintenance/BackgroundPriority.h"

namespace kp {

MaintenanceWorker::~MaintenanceWorker() {
    stop();
}

void MaintenanceWorker::start(std::function<void()> body) {
    if (!thread_.joinable()) {
        thread_ = std::thread(std::move(body));
    }
}

void MaintenanceWorker::stop() {
    stop_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void MaintenanceWorker::runCycles(const std::function<void()>& pass) {
    BackgroundPriority::lowerCurrentThread();
    do {
        pass();
    } while (stop_.waitFor(kCyclePause));
}

bool MaintenanceWorker::pace() {
    // With kBatchLines at 4096, the 4096th call resets the count and waits 1 ms. A wait cut short
    // by the stop makes it return false.
    if (++linesSincePause_ < kBatchLines) {
        return !stop_.stopped();
    }
    linesSincePause_ = 0;
    return stop_.waitFor(kBatchPause);
}

} // namespace kp
