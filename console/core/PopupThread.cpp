/*
 * Feeds popup events from a bounded queue through one worker thread, one event at a time. For each
 * event the settings snapshot decides whether the sink gets a sound, a popup or both, and for a
 * popup the thread blocks on a PopupClose until the popup or stop() releases it. One mutex guards
 * the queue, the drop count, the stopping flag and the open close handle, and one condition
 * variable wakes both the wait for events and the pause between them. stop() must come before
 * join(), as in the destructor.
 */
#include "core/PopupThread.h"

#include "core/PopupClose.h"

namespace kp {

PopupThread::PopupThread(PopupSink& sink, std::chrono::milliseconds pause, std::size_t capacity)
    : sink_(sink), pause_(pause), capacity_(capacity) {}

PopupThread::~PopupThread() {
    // The loop leaves take() or the pause only once stopping_ is set, so joining first would block
    // for good on an empty queue.
    stop();
    join();
}

void PopupThread::start() {
    // A second call while the thread runs does nothing; after join() a call starts a thread that
    // returns at once, since stopping_ stays set.
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

bool PopupThread::add(PopupEvent event) {
    {
        std::lock_guard lock(mutex_);
        // With a capacity of 0, every event is dropped.
        if (popupArray_.size() >= capacity_) {
            ++dropped_;
            return false;
        }
        popupArray_.push_back(std::move(event));
    }
    // The notice is sent after the lock is released, so the woken thread does not wait on the
    // mutex at once.
    wake_.notify_one();
    return true;
}

std::optional<PopupEvent> PopupThread::take() {
    std::unique_lock lock(mutex_);
    wake_.wait(lock, [this] { return stopping_ || !popupArray_.empty(); });
    // Stopping wins over the queue: events still queued when stop() is called are never handled.
    if (stopping_) {
        return std::nullopt;
    }
    PopupEvent event = std::move(popupArray_.front());
    popupArray_.pop_front();
    return event;
}

void PopupThread::handle(const PopupEvent& event) {
    const Severity severity = event.row.severity();
    // The sound is decided first: it plays while the popup grows.
    if (event.settings->wantsSound(severity)) {
        sink_.playSound(event.settings->popupSound);
    }
    if (!event.settings->wantsPopup(severity)) {
        return;
    }
    auto close = std::make_shared<PopupClose>();
    {
        std::lock_guard lock(mutex_);
        // open_ is set under the same lock that stop() takes, so stop() either finds open_ and
        // releases it, or this returns before showing. Either way close->wait() cannot outlast a
        // stop.
        if (stopping_) {
            return;
        }
        open_ = close;
    }
    sink_.showPopup(event, close);
    close->wait();
    std::lock_guard lock(mutex_);
    open_.reset();
}

void PopupThread::run() {
    while (auto event = take()) {
        handle(*event);
        std::unique_lock lock(mutex_);
        // The predicate makes this true only once stopping_ is set; after a plain timeout of
        // pause_ (200 ms by default) the loop takes the next event.
        if (wake_.wait_for(lock, pause_, [this] { return stopping_; })) {
            return;
        }
    }
}

void PopupThread::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        if (open_) {
            open_->release();
        }
    }
    wake_.notify_all();
}

void PopupThread::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::size_t PopupThread::queued() const {
    std::lock_guard lock(mutex_);
    return popupArray_.size();
}

std::uint64_t PopupThread::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

} // namespace kp
