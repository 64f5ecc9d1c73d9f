#pragma once

#include "core/PopupSink.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace kp {

class PopupClose;

// The popup thread: takes queued events one at a time in arrival order, plays the sound when the
// event's severity is chosen for it, then shows the popup when chosen for that and waits until the
// popup has closed, and pauses briefly before the next. The queue is the one structure the main
// thread and this thread share, guarded by one lock held only for an append or a take. It is
// bounded: a popup shows for seconds, so a burst beyond the bound could not be shown in time
// anyway; what does not fit is dropped and counted. Owned by PopupAlerts; stop() and join() end
// it (tests, and the console's exit).
class PopupThread {
public:
    static constexpr std::chrono::milliseconds kPause{200};
    static constexpr std::size_t kCapacity = 256;

    explicit PopupThread(PopupSink& sink, std::chrono::milliseconds pause = kPause,
                         std::size_t capacity = kCapacity);
    ~PopupThread();
    PopupThread(const PopupThread&) = delete;
    PopupThread& operator=(const PopupThread&) = delete;

    // Runs run() on a thread of its own.
    void start();
    // Appends an event to the queue; any thread. False when the queue is full: the event is
    // dropped and counted.
    bool add(PopupEvent event);
    // The loop; returns once stop() is called.
    void run();
    // Ends the loop, also while it waits for a popup to close; any thread.
    void stop();
    void join();

    [[nodiscard]] std::size_t queued() const;
    // The events dropped because the queue was full, since the start.
    [[nodiscard]] std::uint64_t dropped() const;

private:
    // Waits for an event; empty once stopping.
    [[nodiscard]] std::optional<PopupEvent> take();
    void handle(const PopupEvent& event);

    PopupSink& sink_;
    std::chrono::milliseconds pause_;
    std::size_t capacity_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<PopupEvent> popupArray_;
    std::uint64_t dropped_ = 0;
    std::shared_ptr<PopupClose> open_; // the popup waited for, so that stop() can release it
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kp
