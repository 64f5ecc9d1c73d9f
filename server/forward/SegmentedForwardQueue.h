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
    bool readKeptPosition(std::uint64_t& kept, std::string& error);
    bool listSegments(std::vector<std::uint64_t>& firsts, std::string& error);
    // Reads one file through, cuts a damaged end, and takes it unless all its records are committed.
    bool loadSegment(std::uint64_t first, std::uint64_t kept, std::uint64_t& end,
                     std::vector<std::string>& committedFiles, std::string& error);
    // Reads on from the read position within its file. True when it reached the end of what the
    // file held, so that reading may go on in the next.
    bool readSegment(std::vector<Record>& out, std::size_t maxRecords, std::size_t maxBytes,
                     std::size_t& bytesOut);
    [[nodiscard]] std::string pathOf(std::uint64_t first) const;

    // Under mutex_.
    bool startSegmentLocked(std::string& error);
    // Writes the encoded batch to the last file; a failure seals that file.
    bool writeLocked(const std::string& batch, std::uint64_t count, std::string& error);
    // Settles the read position and opens its file. False when there is nothing to read now.
    bool openReadSegmentLocked(Segment& segment);
    // What the last pread brought, from `offset` of file `segment` on; empty when it holds none of
    // it. The bytes of a file up to its whole records never change, so they serve the next read.
    [[nodiscard]] std::string_view buffered(std::uint64_t segment, std::uint64_t offset) const;
    bool fillBuffer(std::uint64_t segment, std::uint64_t offset, std::size_t size, std::string& failure);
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

    UniqueFd directoryLock_; // the directory, flocked while this queue is open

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
    std::uint64_t bufferSegment_ = 0; // readBuffer_ holds bufferFilled_ bytes of this file from
    std::uint64_t bufferOffset_ = 0;  // this offset on
    std::size_t bufferFilled_ = 0;
    std::uint64_t keptSequence_ = 0;
    Clock::time_point lastKeep_;
};

} // namespace kp
