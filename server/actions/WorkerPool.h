#pragma once

#include "daemon/ErrorReporter.h"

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
// counted and reported (rate-limited). Stopped and joined by its destructor.
class WorkerPool {
public:
    WorkerPool(std::string name, std::size_t threads, std::size_t queueLimit, ErrorReporter& reporter);
    WorkerPool(const WorkerPool&) = delete;
    WorkerPool& operator=(const WorkerPool&) = delete;
    ~WorkerPool();

    // Queues a job; false when the queue is full and the job was dropped.
    bool submit(std::function<void()> job);
    // Waits until the queue is empty and no job runs (tests).
    void drain();
    [[nodiscard]] std::uint64_t dropped() const;

private:
    void run();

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
    std::vector<std::thread> threads_;
};

} // namespace kp
