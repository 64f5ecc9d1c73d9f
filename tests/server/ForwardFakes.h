#pragma once

#include "daemon/StopSignal.h"
#include "forward/ForwardConnection.h"
#include "forward/ForwardQueue.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kp::test {

// A queue in memory with the disk queue's contract: sequences rise by one, commit frees, rewind
// reads again from the oldest record not committed; `droppedRecords` is set by the test.
class FakeForwardQueue final : public ForwardQueue {
public:
    bool append(const std::vector<std::string_view>& records, std::string&) override {
        std::lock_guard lock(mutex_);
        for (const std::string_view r : records) {
            records_.push_back(Record{next_++, std::string(r)});
        }
        ++appends;
        changed_.notify_all();
        return true;
    }
    bool waitForRecords(int timeoutMs) override {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                 [this] { return read_ < records_.size(); });
    }
    std::vector<Record> read(std::size_t maxRecords, std::size_t) override {
        std::lock_guard lock(mutex_);
        std::vector<Record> out;
        while (read_ < records_.size() && out.size() < maxRecords) {
            out.push_back(records_[read_++]);
        }
        return out;
    }
    void commit(std::uint64_t sequence) override {
        std::lock_guard lock(mutex_);
        while (!records_.empty() && records_.front().sequence <= sequence) {
            records_.pop_front();
            read_ = read_ > 0 ? read_ - 1 : 0;
        }
        changed_.notify_all();
    }
    void rewind() override {
        std::lock_guard lock(mutex_);
        read_ = 0;
    }
    void sync() override { ++syncs; }
    [[nodiscard]] Figures figures() const override {
        std::lock_guard lock(mutex_);
        Figures f;
        f.queuedRecords = records_.size();
        for (const Record& r : records_) {
            f.queuedBytes += r.bytes.size();
        }
        f.droppedRecords = droppedRecords;
        return f;
    }
    // Waits until every record appended is committed.
    bool waitEmpty(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, timeout, [this] { return records_.empty(); });
    }

    std::atomic<std::uint64_t> droppedRecords{0};
    std::atomic<int> appends{0};
    std::atomic<int> syncs{0};

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<Record> records_;
    std::size_t read_ = 0;
    std::uint64_t next_ = 1;
};

// What the fake target received, and how it behaves; shared by every connection made to it.
struct FakeTarget {
    std::mutex mutex;
    std::vector<std::string> received; // in arrival order, repeats included
    int connects = 0;
    int refuseConnects = 0;     // the next this many connects fail
    std::size_t breakAfter = 0; // a connection breaks after taking this many records (0: never)
    bool acknowledged = false;  // RELP-like: delivered only once finish() ran
    int finishes = 0;
};

class FakeConnection final : public ForwardConnection {
public:
    explicit FakeConnection(FakeTarget& target) : target_(target) {}
    bool connect() override {
        std::lock_guard lock(target_.mutex);
        ++target_.connects;
        if (target_.refuseConnects > 0) {
            --target_.refuseConnects;
            error_ = "Connection refused";
            return false;
        }
        return true;
    }
    bool send(const std::vector<std::string>& records) override {
        std::lock_guard lock(target_.mutex);
        for (const std::string& r : records) {
            if (target_.breakAfter != 0 && taken_ == target_.breakAfter) {
                target_.breakAfter = 0; // one break
                error_ = "Connection reset by peer";
                return false;
            }
            target_.received.push_back(r);
            ++taken_;
        }
        if (!target_.acknowledged) {
            delivered_ = taken_;
        }
        return true;
    }
    [[nodiscard]] std::uint64_t delivered() const override { return delivered_; }
    bool finish() override {
        std::lock_guard lock(target_.mutex);
        ++target_.finishes;
        delivered_ = taken_;
        return true;
    }
    [[nodiscard]] const std::string& error() const override { return error_; }

private:
    FakeTarget& target_;
    std::uint64_t taken_ = 0;
    std::uint64_t delivered_ = 0;
    std::string error_;
};

} // namespace kp::test
