#include "StopSignal.h"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kp {

void StopSignal::stop() {
    {
        std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    changed_.notify_all();
}

bool StopSignal::stopped() const {
    std::lock_guard lock(mutex_);
    return stopped_;
}

bool StopSignal::waitFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, duration, [this] { return stopped_; });
}

void lowerCurrentThreadPriority() {
    // On Linux both calls act on the one thread whose id is given, not on the whole process.
    const pid_t tid = ::gettid();
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(tid), 10);
    // Best-effort class at its lowest level; the idle class could starve a pass that holds a day
    // file's lock, and the receiver would then wait behind it.
    constexpr int kWhoProcess = 1;
    constexpr int kClassBestEffort = 2;
    constexpr int kClassShift = 13;
    constexpr int kLowestLevel = 7;
    (void)::syscall(SYS_ioprio_set, kWhoProcess, tid, (kClassBestEffort << kClassShift) | kLowestLevel);
}

} // namespace kp
