#include "maintenance/BackgroundPriority.h"

#include <cerrno>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace kp {
namespace {

constexpr int kBackgroundNice = 10;

// On Linux these calls act on the one thread whose id is given, not on the whole process.
id_t currentThread() {
    return static_cast<id_t>(::gettid());
}

} // namespace

void BackgroundPriority::lowerCurrentThread() {
    (void)::setpriority(PRIO_PROCESS, currentThread(), kBackgroundNice);
    // Best-effort class at its lowest level; the idle class could starve a pass for as long as
    // other I/O goes on.
    constexpr int kWhoProcess = 1;
    constexpr int kClassBestEffort = 2;
    constexpr int kClassShift = 13;
    constexpr int kLowestLevel = 7;
    (void)::syscall(SYS_ioprio_set, kWhoProcess, ::gettid(),
                    (kClassBestEffort << kClassShift) | kLowestLevel);
}

BackgroundPriority::NormalWhileLocked::NormalWhileLocked() {
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, currentThread());
    if (errno == 0 && nice > 0 && ::setpriority(PRIO_PROCESS, currentThread(), 0) == 0) {
        lowered_ = nice;
    }
}

BackgroundPriority::NormalWhileLocked::~NormalWhileLocked() {
    if (lowered_ > 0) {
        (void)::setpriority(PRIO_PROCESS, currentThread(), lowered_);
    }
}

} // namespace kp
