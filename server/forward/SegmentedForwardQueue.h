#pragma once

#include "UniqueFd.h"
#include "forward/ForwardQueue.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kp {

// The ForwardQueue on disk: records in append-only files named by the sequence number of their
// first record, and a small file that keeps the committed position. Owned by the target's
// forwarder; producers append from any thread, the forwarder reads and commits from its own.
class SegmentedForwardQueue final : public ForwardQueue {
public:
    static std::unique_ptr<SegmentedForwardQueue> open(const std::string& directory, Limits limits,
                                                       std::string& error);

    SegmentedForwardQueue(std::string directory, Limits limits);
    SegmentedForwardQueue(const SegmentedForwardQueue&) = delete;
    SegmentedForwardQueue& operator=(const SegmentedForwardQueue&) = delete;
    ~SegmentedForwardQueue() override;

    bool append(const std::vector<std::string_view>& records, std::string& error) override;
    bool waitForRecords(int timeoutMs) override;
    std::vector<Record> read(std::size_t maxRecords, std::size_t maxBytes) override;
    void commit(std::uint64_t sequence) override;
    void rewind() override;
    void sync() override;
    [[nodiscard]] Figures figures() const override;
    [[nodiscard]] std::string takeProblems() override;

    // The name of the file whose first record has `sequence`, and the name of the kept position.
    [[nodiscard]] static std::string fileName(std::uint64_t sequence);
    static constexpr const char* kPositionFileName = "committed";

private:
    using Clock = std::chrono::steady_clock;

    struct Segment {
        std::uint64_t first = 0; // the sequence of its first record
        std::uint64_t count = 0; // whole records
        std::uint64_t bytes = 0; // their bytes on disk; what lies past them is never read
    };
    // A place in the queue: the file, the offset in it, and the sequence of the record there.
    struct Position {
        std::uint64_t segment = 0;
        std::uint64_t offset = 0;
        std::uint64_t sequence = 0;
    };
    // Where reading stood after a record read but not yet committed.
    struct Mark {
        std::uint64_t sequence = 0;
        Position after;
    };

    bool load(std::string& error);
    // Reads on from the read position within its file. True when it reached the end of what the
    // file held, so that reading may go on in the next.
    bool readSegment(std::vector<Record>& out, std::size_t maxRecords, std::size_t maxBytes,
                     std::size_t& bytesOut);
    [[nodiscard]] std::string pathOf(std::uint64_t first) const;

    // Under mutex_.
    bool startSegmentLocked(std::string& error);
    void dropOldestLocked(std::vector<std::string>& doomed);
    [[nodiscard]] std::uint64_t committedInLocked(const Segment& segment) const;
    [[nodiscard]] bool hasUnreadLocked() const;
    const Segment* settleReadPositionLocked();
    void skipUnreadableLocked(const Segment& segment, const std::string& why);
    void noteLocked(const std::string& problem);
    void note(const std::string& problem);

    void removeFiles(const std::vector<std::string>& paths);
    void keepIfDue();
    void keep();

    const std::string directory_;
    const Limits limits_;

    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<Segment> segments_;   // oldest first; the last one is written while writeFd_ is open
    UniqueFd writeFd_;               // the last segment, open for appending
    std::uint64_t nextSequence_ = 1; // of the next record appended
    std::uint64_t diskBytes_ = 0;    // of every segment: what the bound counts
    std::uint64_t diskRecords_ = 0;
    std::uint64_t droppedRecords_ = 0;
    std::uint64_t committedSequence_ = 0; // written by the consumer under the mutex
    Position committed_;                  // the record after the committed one
    std::string problems_;

    // The consumer's own.
    Position reading_;
    std::deque<Mark> marks_;
    UniqueFd readFd_;
    std::uint64_t readFdSegment_ = 0;
    std::vector<char> readBuffer_;
    std::uint64_t keptSequence_ = 0;
    Clock::time_point lastKeep_;
};

} // namespace kp
