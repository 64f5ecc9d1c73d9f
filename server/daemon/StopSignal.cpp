/*
 * Wraps a non-blocking, close-on-exec eventfd: stop() sets an atomic flag and adds to the counter,
 * stopped() reads only the flag, and waitFor() sleeps in ppoll until the descriptor is readable or
 * the time runs out.
 */
#include "daemon/StopSignal.h"

#include <poll.h>
#include <sys/eventfd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <system_error>

namespace kp {

StopSignal::StopSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
    if (!fd_) {
        throw std::system_error(errno, std::generic_category(), "eventfd");
    }
}

void StopSignal::stop() {
    // Set before the write, so a waiter woken by the descriptor already sees stopped() true.
    stopped_.store(true, std::memory_order_release);
    // Never read: the counter stays above zero, so every later wait ends at once too. A full
    // counter (EAGAIN) is readable already.
    const std::uint64_t one = 1;
    while (::write(fd_.get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

bool StopSignal::stopped() const {
    return stopped_.load(std::memory_order_acquire);
}

bool StopSignal::waitFor(std::chrono::nanoseconds duration) const {
    using Clock = std::chrono::steady_clock;
    // The remaining time comes from a fixed deadline, so an EINTR retry never lengthens the wait;
    // only ppoll's 0 (time-out) gives true.
    const auto deadline = Clock::now() + duration;
    for (;;) {
        const auto left = std::max(std::chrono::nanoseconds(0), deadline - Clock::now());
        const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(left);
        const timespec timeout{static_cast<time_t>(seconds.count()),
                               static_cast<long>((left - seconds).count())};
        pollfd p{fd_.get(), POLLIN, 0};
        const int ready = ::ppoll(&p, 1, &timeout, nullptr);
        if (ready < 0 && errno == EINTR) {
            continue;
        }
        return ready == 0;
    }
}

} // namespace kp
