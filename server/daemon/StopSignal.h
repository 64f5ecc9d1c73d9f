#pragma once

#include "UniqueFd.h"

#include <atomic>
#include <chrono>

namespace kp {

// The one way every worker of the server is told to stop: an eventfd that becomes readable on
// stop() and stays so. A worker that sleeps waits in waitFor(); one that polls descriptors adds
// fd() to its set, so a stop ends any wait at once. Owned by the worker; stop() may be called
// from any thread, any number of times.
class StopSignal {
public:
    // Throws std::system_error when no eventfd can be made (descriptor limit).
    StopSignal();
    StopSignal(const StopSignal&) = delete;
    StopSignal& operator=(const StopSignal&) = delete;

    void stop();
    [[nodiscard]] bool stopped() const;
    // Waits for `duration` or until stopped; true when the wait ran out without a stop.
    [[nodiscard]] bool waitFor(std::chrono::nanoseconds duration) const;
    // Readable once stopped; for poll() next to a worker's own descriptors.
    [[nodiscard]] int fd() const { return fd_.get(); }

private:
    UniqueFd fd_;
    // What stopped() reads: a pass that asks once per line must not pay a system call each time.
    std::atomic<bool> stopped_{false};
};

} // namespace kp
