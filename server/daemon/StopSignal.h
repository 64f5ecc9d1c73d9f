#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace kp {

// A stop request that a worker thread can wait on: its pauses end at once when stop() is called.
// Owned by the worker; stop() may be called from any thread.
class StopSignal {
  public:
    void stop();
    [[nodiscard]] bool stopped() const;
    // Waits for `duration` or until stopped; true when the wait ran out without a stop.
    [[nodiscard]] bool waitFor(std::chrono::milliseconds duration);

  private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool stopped_ = false;
};

} // namespace kp
