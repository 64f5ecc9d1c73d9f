#pragma once

#include "daemon/ErrorReporter.h"
#include "daemon/StopSignal.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kp {

// A fixed set of worker threads with a bounded queue, for work that may be slow (commands, mail,
// journal entries) and must never hold up the receiver. When the queue is full the job is dropped,
// counted and reported (rate-limited). Stopped and joined by stop() or, after every queued job has
// run, by its destructor.
class WorkerPool {
public:
    WorkerPool(std::string name, std::size_t threads, std::size_t queueLimit, ErrorReporter& reporter);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // Queues a job; false when the queue is full and the job was dropped, or the pool stopped.
    bool submit(std::function<void()> job);
    // Lets the queued and running jobs go on for up to `grace`, then drops the jobs still queued,
    // raises cancelled() for those still running, and joins. Returns how many were dropped.
    std::size_t stop(std::chrono::milliseconds grace);
    // Raised when stop()'s grace has run out; jobs end their waits on it.
    [[nodiscard]] const StopSignal& cancelled() const { return cancel_; }
    // Waits until the queue is empty and no job runs (tests).
    void drain();
    [[nodiscard]] std::uint64_t dropped() const;

private:
    void run();
    void join();

    std::string name_;
    std::size_t queueLimit_;
    ErrorReporter& reporter_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> queue_;
    std::size_t running_ = 0;
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    StopSignal cancel_;
    std::vector<std::thread> threads_;
};

} // namespace kp
