#pragma once

#include "StoreAppender.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

class ErrorReporter;

// The receiver's way into the store: appends each batch's lines to its day file without ever
// waiting for a lock. The day file's flock alone serialises an append against every rewrite, in
// this process or another, so a rewrite of another day's file never holds the receiver up. A batch whose file
// is locked (by a rewrite, or by anyone who can read the file) waits in a bounded memory queue behind the
// earlier batches of that file and is tried again; a lock held for more than a second is reported once,
// naming the file. Lines that the queue has no room for, or that cannot be written, are counted as lost and
// reported. Used by the receiver only.
class StoreWriter {
public:
    static constexpr std::size_t kQueueLimit = 16 << 20; // bytes of lines waiting
    static constexpr std::chrono::milliseconds kRetryInterval{10};
    static constexpr std::chrono::seconds kLockReportAfter{1};

    // Told of every loss: how many lines and why. Without one, each loss is reported on its own.
    using LossSink = std::function<void(std::size_t count, const std::string& reason)>;

    explicit StoreWriter(ErrorReporter& reporter, std::size_t queueLimit = kQueueLimit, LossSink onLost = {});

    // Stores `lines`, `count` whole lines for the day file `path`.
    void write(const std::string& path, std::string_view lines, std::size_t count);
    // Tries again what waits; to be called every kRetryInterval while waiting().
    void retry();
    [[nodiscard]] bool waiting() const { return !queue_.empty(); }
    // Tries for up to `patience` to store what waits; whatever still waits then is lost.
    void flush(std::chrono::milliseconds patience);
    [[nodiscard]] std::uint64_t lost() const { return lost_; }

private:
    using TimePoint = std::chrono::steady_clock::time_point;
    enum class Attempt { Written, FileLocked, Failed };
    struct Batch {
        std::string path;
        std::string lines;
        std::size_t count = 0;
        std::optional<TimePoint> lockedSince;
        bool reported = false;
    };

    [[nodiscard]] Attempt attempt(const std::string& path, std::string_view lines);
    void noteLocked(Batch& batch);
    void lose(const std::string& path, std::size_t count, const std::string& why);
    [[nodiscard]] std::size_t waitingEvents() const;

    ErrorReporter& reporter_;
    std::size_t queueLimit_;
    LossSink onLost_;
    StoreAppender appender_;
    std::deque<Batch> queue_;
    std::size_t queuedBytes_ = 0;
    std::uint64_t lost_ = 0;
};

} // namespace kp
