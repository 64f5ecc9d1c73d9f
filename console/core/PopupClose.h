#pragma once

#include <condition_variable>
#include <mutex>

namespace kp {

// Releases the popup thread once its popup has begun to close. The release is a kept flag, not a
// bare notification: a popup that closes before the thread starts to wait is never lost, and
// releasing twice changes nothing. Shared by the popup thread and the popup window.
class PopupClose {
public:
    // Any thread.
    void release();
    // Returns once released.
    void wait();
    [[nodiscard]] bool released() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable condition_;
    bool released_ = false;
};

} // namespace kp
