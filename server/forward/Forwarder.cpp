/*
 * Runs one target's delivery loop on its own thread. run() connects through the factory, reads
 * batches from the queue and sends them, and settle() commits as far as the connection's
 * delivered() count reaches, matched against the sequences kept in inFlight_. Any failure goes
 * through broken(), which drops the connection, rewinds the queue and waits out a doubling pause
 * before run() connects again. stop() raises stop_ to end the loop, waits up to the grace on
 * done_, then raises abort_.
 */
#include "forward/Forwarder.h"

#include "daemon/ErrorReporter.h"

#include <pthread.h>

#include <algorithm>
#include <vector>

namespace kp {

// Inserts a comma before each group of three digits, moving from right to left so the positions
// still to visit do not shift: 1234567 has 7 digits, commas go in at 4 then at 1, giving
// "1,234,567"; three digits or fewer gain none.
std::string groupedNumber(std::uint64_t value) {
    std::string digits = std::to_string(value);
    for (auto i = static_cast<std::ptrdiff_t>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<std::size_t>(i), 1, ',');
    }
    return digits;
}

Forwarder::Forwarder(ForwardTarget target, std::string key, ForwardQueue& queue, ConnectionFactory connect,
                     ErrorReporter& reporter, Options options)
    : target_(std::move(target)), key_(std::move(key)), queue_(queue), factory_(std::move(connect)),
      reporter_(reporter), options_(options), pause_(options.firstPause) {}

Forwarder::~Forwarder() {
    stop(std::chrono::milliseconds(0));
}

void Forwarder::start(int index) {
    thread_ = std::thread([this, index] {
        const std::string name = "kp-fwd-" + std::to_string(index);
        ::pthread_setname_np(::pthread_self(), name.c_str());
        run();
        std::lock_guard lock(doneMutex_);
        done_ = true;
        doneCondition_.notify_all();
    });
}

void Forwarder::stop(std::chrono::milliseconds grace) {
    // Not started or already joined: a second stop(), such as the destructor's after an explicit
    // one, does nothing.
    if (!thread_.joinable()) {
        return;
    }
    stop_.stop();
    {
        std::unique_lock lock(doneMutex_);
        doneCondition_.wait_for(lock, grace, [this] { return done_; });
    }
    // Raised after the grace whether or not the thread has finished; the factory was given abort_,
    // so this cuts the connection's waits and lets join() return.
    abort_.stop();
    thread_.join();
}

std::string Forwarder::lastError() const {
    std::lock_guard lock(errorMutex_);
    return lastError_;
}

void Forwarder::run() {
    auto emptySince = std::chrono::steady_clock::now();
    while (!stop_.stopped()) {
        reportDrops(false);
        // A failed connect() has already paused in broken(), so the loop only checks the stop
        // again.
        if (!connection_ && !connect()) {
            continue;
        }
        // The wait is capped at 100 ms so that a stop, new problems and new drops are seen at
        // least that often.
        const auto poll = std::min<std::chrono::milliseconds>(options_.idle, std::chrono::milliseconds(100));
        if (!queue_.waitForRecords(static_cast<int>(poll.count()))) {
            // Dry for a moment: what is still waiting for its acknowledgement is asked for now, and
            // the connection ends in order.
            if (!inFlight_.empty() && std::chrono::steady_clock::now() - emptySince >= options_.idle) {
                const bool finished = connection_->finish();
                settle();
                // After a clean finish the connection is dropped; the next turn connects again,
                // and connect() rewinds to the oldest record not committed.
                if (finished) {
                    connection_.reset();
                } else {
                    broken(connection_->error());
                }
            }
            continue;
        }
        send();
        emptySince = std::chrono::steady_clock::now();
    }
    // Records sent but not yet delivered get a last chance at the stop; finish() is cut short by
    // abort_ once the grace has run out.
    if (connection_ && !inFlight_.empty()) {
        connection_->finish();
        settle();
    }
    connection_.reset();
    queue_.sync();
    reportDrops(true);
}

bool Forwarder::connect() {
    connection_ = factory_(target_, abort_, options_.connectionTimeoutMs);
    if (!connection_) {
        broken("the connection could not be made");
        return false;
    }
    if (!connection_->connect()) {
        broken(connection_->error());
        return false;
    }
    // From the oldest record not delivered: what the last connection sent and did not deliver
    // goes again.
    queue_.rewind();
    // The old connection's sequences no longer count; settled_ is compared with this connection's
    // delivered() count, so it starts again from zero.
    inFlight_.clear();
    settled_ = 0;
    connected_.store(true, std::memory_order_relaxed);
    std::lock_guard lock(errorMutex_);
    lastError_.clear();
    return true;
}

void Forwarder::send() {
    std::vector<ForwardQueue::Record> records = queue_.read(options_.batchRecords, options_.batchBytes);
    if (records.empty()) {
        return;
    }
    std::vector<std::string> bytes;
    bytes.reserve(records.size());
    for (ForwardQueue::Record& record : records) {
        inFlight_.push_back(record.sequence);
        bytes.push_back(std::move(record.bytes));
    }
    const bool sent = connection_->send(bytes);
    settle();
    if (!sent) {
        broken(connection_->error());
    }
}

void Forwarder::settle() {
    const std::uint64_t delivered = connection_->delivered();
    if (delivered <= settled_) {
        return;
    }
    std::uint64_t last = 0;
    // Pops as many sequences as delivered() has grown since the last settle, at most all that are
    // in flight, and commits the last one popped: with settled_ 3, delivered() 7 and inFlight_
    // holding 104 to 110, it pops 104 to 107 and commits up to 107.
    for (std::uint64_t n = std::min<std::uint64_t>(delivered - settled_, inFlight_.size()); n > 0; --n) {
        last = inFlight_.front();
        inFlight_.pop_front();
    }
    settled_ = delivered;
    queue_.commit(last);
    pause_ = options_.firstPause; // the target takes records: the next failure waits a second again
}

void Forwarder::broken(std::string reason) {
    // The connection's errors name the target already.
    if (reason.starts_with(key_ + ": ")) {
        reason.erase(0, key_.size() + 2);
    }
    connection_.reset();
    inFlight_.clear();
    queue_.rewind();
    connected_.store(false, std::memory_order_relaxed);
    {
        std::lock_guard lock(errorMutex_);
        lastError_ = reason;
    }
    reporter_.report("forward", "Failed to forward to " + key_ + ": " + reason + ", trying again in " +
                                    std::to_string(std::max<std::int64_t>(1, pause_.count() / 1000)) + " s");
    pause();
}

void Forwarder::pause() {
    // The next pause is doubled only when waitFor() returns true, capped at longestPause: with the
    // defaults 1, 2, 4, 8, 16, 32, then 60 s.
    if (!stop_.waitFor(pause_)) {
        return;
    }
    pause_ = std::min(pause_ * 2, options_.longestPause);
}

void Forwarder::reportDrops(bool final) {
    if (const std::string problems = queue_.takeProblems(); !problems.empty()) {
        reporter_.report("forward", "forwarding to " + key_ + ": " + problems);
    }
    const std::uint64_t dropped = queue_.figures().droppedRecords;
    if (dropped <= droppedReported_) {
        return;
    }
    const auto now = std::chrono::steady_clock::now();
    // The first drop is reported at once; later ones at most once per dropReportInterval, unless
    // this is the final report at the stop. Each line gives the count since the previous one.
    if (!final && droppedReported_ > 0 && now - lastDropReport_ < options_.dropReportInterval) {
        return;
    }
    reporter_.note("forwarding to " + key_ + ": " + groupedNumber(dropped - droppedReported_) +
                   " oldest events dropped, the queue is full (" + std::to_string(options_.queueMegabytes) +
                   " MiB)");
    droppedReported_ = dropped;
    lastDropReport_ = now;
}

} // namespace kp
