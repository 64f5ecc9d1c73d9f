/*
 * Runs submitted jobs on a fixed number of threads that share one mutex-guarded queue. submit()
 * adds jobs up to queueLimit, and run() takes them in order. idle_ is signalled when the queue is
 * empty and no job runs; drain() and stop() wait on it.
 */
#include "actions/WorkerPool.h"

namespace kp {

WorkerPool::WorkerPool(std::string name, std::size_t threads, std::size_t queueLimit, ErrorReporter& reporter)
    : name_(std::move(name)), queueLimit_(queueLimit), reporter_(reporter) {
    threads_.reserve(threads);
    for (std::size_t i = 0; i < threads; ++i) {
        // threads_ is the last member, so the threads start only after the mutex, the queue and
        // the counters exist. With zero threads, queued jobs never run.
        threads_.emplace_back([this] { run(); });
    }
}

WorkerPool::~WorkerPool() {
    {
        std::lock_guard lock(mutex_);
        // The queue is kept: workers keep taking jobs until it is empty, so the destructor joins
        // only after every queued job has run.
        stopping_ = true;
    }
    wake_.notify_all();
    join();
}

void WorkerPool::join() {
    for (auto& t : threads_) {
        // Threads already joined by stop() are skipped, so the destructor does not join them
        // twice.
        if (t.joinable()) {
            t.join();
        }
    }
}

std::size_t WorkerPool::stop(std::chrono::milliseconds grace) {
    std::size_t dropped = 0;
    bool idle = false;
    {
        std::unique_lock lock(mutex_);
        // wait_for returns the predicate's value, which is true when the pool became idle within
        // grace. In that case no running job needs to be cancelled.
        idle = idle_.wait_for(lock, grace, [this] { return queue_.empty() && running_ == 0; });
        dropped = queue_.size();
        queue_.clear();
        stopping_ = true;
    }
    wake_.notify_all();
    if (!idle) {
        cancel_.stop();
    }
    join();
    return dropped;
}

bool WorkerPool::submit(std::function<void()> job) {
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        if (queue_.size() < queueLimit_) {
            queue_.push_back(std::move(job));
            wake_.notify_one();
            return true;
        }
        dropped = ++dropped_;
    }
    reporter_.report("pool-" + name_, "Failed to queue " + name_ + " work: " + std::to_string(queueLimit_) +
                                          " jobs are waiting; dropped " + std::to_string(dropped) +
                                          " so far");
    return false;
}

void WorkerPool::drain() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && running_ == 0; });
}

std::uint64_t WorkerPool::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

void WorkerPool::run() {
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (queue_.empty()) {
            return; // stopping and nothing left
        }
        auto job = std::move(queue_.front());
        queue_.pop_front();
        ++running_;
        // Unlocked while the job runs, so submit() and the other workers can proceed.
        lock.unlock();
        job();
        lock.lock();
        --running_;
        if (queue_.empty() && running_ == 0) {
            idle_.notify_all();
        }
    }
}

} // namespace kp
