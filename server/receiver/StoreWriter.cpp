/*
 * Appends batches of lines to day files through StoreAppender and never waits for a lock. A batch
 * whose file is locked goes into a byte-bounded deque, in arrival order per file, and write(),
 * retry() and flush() try the deque again. Every loss, whether from a failed append, a full queue
 * or a stop, goes through lose(), which counts it and either passes it to the loss sink or reports
 * it. The queue has no mutex, so all calls must come from one thread.
 */
#include "receiver/StoreWriter.h"

#include "daemon/ErrorReporter.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

namespace kp {

StoreWriter::StoreWriter(ErrorReporter& reporter, std::size_t queueLimit, LossSink onLost)
    : reporter_(reporter), queueLimit_(queueLimit), onLost_(std::move(onLost)) {}

StoreWriter::Attempt StoreWriter::attempt(const std::string& path, std::string_view lines) {
    // Busy means the lock could not be had without waiting. Callers read errno for the reason
    // right after a Failed result.
    switch (appender_.tryAppend(path, lines)) {
    case StoreAppender::Result::Written:
        return Attempt::Written;
    case StoreAppender::Result::Busy:
        return Attempt::FileLocked;
    case StoreAppender::Result::Failed:
        break;
    }
    return Attempt::Failed;
}

void StoreWriter::write(const std::string& path, std::string_view lines, std::size_t count) {
    if (lines.empty()) {
        return;
    }
    // Earlier batches get their turn before this one, so lines bound for the same file keep their
    // order.
    if (!queue_.empty()) {
        retry();
    }
    // If a batch for this path still waits, this one queues behind it even if the lock is free
    // now. result keeps FileLocked, so the append is skipped.
    const bool behind =
        std::any_of(queue_.begin(), queue_.end(), [&](const Batch& batch) { return batch.path == path; });
    Attempt result = Attempt::FileLocked;
    if (!behind) {
        result = attempt(path, lines);
        if (result == Attempt::Written) {
            return;
        }
        if (result == Attempt::Failed) {
            lose(path, count, std::strerror(errno));
            return;
        }
    }
    // The limit counts bytes of lines, not events. Example: with 16 MiB allowed and 15.9 MiB
    // waiting, a 200 KiB batch is lost whole rather than split.
    if (queuedBytes_ + lines.size() > queueLimit_) {
        lose(path, count,
             "the " + std::to_string(waitingEvents()) +
                 " events already waiting for a locked day file fill the queue");
        return;
    }
    // Joining the last batch for the same file keeps one entry per run of writes to a locked file.
    // That entry's lockedSince and reported carry on.
    if (!queue_.empty() && queue_.back().path == path) {
        queue_.back().lines.append(lines);
        queue_.back().count += count;
    } else {
        queue_.push_back({path, std::string(lines), count, std::nullopt, false});
    }
    queuedBytes_ += lines.size();
    // A batch queued behind others was not tried just now, so only a lock seen by this call starts
    // or advances the clock.
    if (!behind) {
        noteLocked(queue_.back());
    }
}

void StoreWriter::retry() {
    // A file found locked holds up its later batches too, so each file's lines stay in order.
    std::vector<std::string> held;
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (std::find(held.begin(), held.end(), it->path) != held.end()) {
            ++it;
            continue;
        }
        switch (attempt(it->path, it->lines)) {
        case Attempt::Written:
            queuedBytes_ -= it->lines.size();
            it = queue_.erase(it);
            continue;
        case Attempt::Failed:
            lose(it->path, it->count, std::strerror(errno));
            queuedBytes_ -= it->lines.size();
            it = queue_.erase(it);
            continue;
        case Attempt::FileLocked:
            noteLocked(*it);
            break;
        }
        // Every later batch for this path is skipped for the rest of this pass.
        held.push_back(it->path);
        ++it;
    }
}

void StoreWriter::flush(std::chrono::milliseconds patience) {
    const auto deadline = std::chrono::steady_clock::now() + patience;
    while (!queue_.empty()) {
        retry();
        if (queue_.empty() || std::chrono::steady_clock::now() >= deadline) {
            break;
        }
        std::this_thread::sleep_for(kRetryInterval);
    }
    // Whatever still waits after the deadline is counted as lost, and the queue is emptied.
    for (const Batch& batch : queue_) {
        lose(batch.path, batch.count, "the day file was still locked when the receiver stopped");
    }
    queue_.clear();
    queuedBytes_ = 0;
}

// The first note starts the clock. Later notes, coming from retry(), report once the lock has
// lasted a second, and never again for that batch.
void StoreWriter::noteLocked(Batch& batch) {
    const auto now = std::chrono::steady_clock::now();
    if (!batch.lockedSince) {
        batch.lockedSince = now;
    }
    if (!batch.reported && now - *batch.lockedSince >= kLockReportAfter) {
        batch.reported = true;
        reporter_.report("store-lock",
                         "The day file " + batch.path + " has been locked for more than a second; " +
                             std::to_string(waitingEvents()) + " events wait in memory until it is free");
    }
}

void StoreWriter::lose(const std::string& path, std::size_t count, const std::string& why) {
    // lost_ counts every loss, whether a sink takes it or the reporter does.
    lost_ += count;
    if (onLost_) {
        onLost_(count, path + ": " + why);
        return;
    }
    reporter_.report("store", "Failed to store " + std::to_string(count) + " events in " + path + ": " + why +
                                  "; " + std::to_string(lost_) + " events lost so far");
}

std::size_t StoreWriter::waitingEvents() const {
    std::size_t events = 0;
    for (const Batch& batch : queue_) {
        events += batch.count;
    }
    return events;
}

} // namespace kp
