/*
 * Keeps a released flag under a mutex; waiters block on the condition until the flag is set.
 */
#include "core/PopupClose.h"

namespace kp {

void PopupClose::release() {
    {
        std::lock_guard lock(mutex_);
        released_ = true;
    }
    condition_.notify_all();
}

void PopupClose::wait() {
    std::unique_lock lock(mutex_);
    condition_.wait(lock, [this] { return released_; });
}

bool PopupClose::released() const {
    std::lock_guard lock(mutex_);
    return released_;
}

} // namespace kp
