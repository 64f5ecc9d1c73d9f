#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

// The events waiting for one forwarding target, on disk in their own directory of the data
// directory, so that they survive a restart of the server and a long outage of the target.
//
// Records keep their order and carry sequence numbers that rise by one per record, across restarts.
// A record leaves the queue only when the forwarder commits it (the target has acknowledged it, or
// its bytes were written to the connection). What was read but not committed is read again after
// rewind() or after a restart: delivery is at least once.
//
// The queue has a bound in bytes; a batch that would pass it drops the oldest records first (whole
// files of them at a time), counted. The producers (the receiving threads) never wait for the
// consumer (the target's forwarder) nor for the target: an append costs one write into the page
// cache.
class ForwardQueue {
public:
    struct Limits {
        std::uint64_t maxBytes = std::uint64_t{1} << 30;   // the queue's bound on disk
        std::uint64_t fileBytes = std::uint64_t{16} << 20; // one file of records; dropped whole
    };
    struct Record {
        std::uint64_t sequence = 0;
        std::string bytes;
    };
    struct Figures {
        std::uint64_t queuedRecords = 0; // appended, not yet committed
        std::uint64_t queuedBytes = 0;
        std::uint64_t droppedRecords = 0; // dropped for the bound, since this process opened the queue
    };

    // Opens the queue in `directory` (created 2770 when missing), finds what a previous run left
    // and cuts a record torn by a crash. Null, with `error` set, when the directory cannot be used.
    static std::unique_ptr<ForwardQueue> open(const std::string& directory, Limits limits,
                                              std::string& error);
    virtual ~ForwardQueue() = default;

    // Producers, any thread: appends the records in order, as one write. False, with `error`, when
    // the write failed (the records are then counted as dropped).
    virtual bool append(const std::vector<std::string_view>& records, std::string& error) = 0;

    // The consumer, one thread. Waits up to `timeoutMs` for a record past the read position.
    virtual bool waitForRecords(int timeoutMs) = 0;
    // Reads up to `maxRecords` records (and about `maxBytes`) from the read position, which advances.
    virtual std::vector<Record> read(std::size_t maxRecords, std::size_t maxBytes) = 0;
    // Every record up to `sequence` is delivered; its space is freed and the position is kept on
    // disk (not necessarily at once: a crash may deliver a few committed records again).
    virtual void commit(std::uint64_t sequence) = 0;
    // Reading goes back to the oldest record not committed (after a broken connection).
    virtual void rewind() = 0;
    // Makes the committed position durable now (at a stop).
    virtual void sync() = 0;

    [[nodiscard]] virtual Figures figures() const = 0;

    // What went wrong that no call returns, in one line for the error report, or empty; each told
    // once. Examples: the records open() cut from a file damaged by a crash, a committed position
    // that could not be kept, a file that could not be removed, records unreadable at a read. Any
    // thread.
    [[nodiscard]] virtual std::string takeProblems() { return {}; }
};

} // namespace kp
