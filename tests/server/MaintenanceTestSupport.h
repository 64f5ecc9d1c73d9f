/*
 * Helpers for maintenance tests: whole-file read and write, and a StoreNotifier that keeps every
 * batch it is posted. post appends under the mutex and then wakes any waiter, batches and all hand
 * back copies, and waitForBatch blocks until at least one batch has arrived.
 */
#pragma once

#include "TempDir.h"
#include "storesignal/StoreNotifier.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace kp::test {

// Binary and truncating, so the file holds exactly `content` afterwards, with no newline
// translation and nothing left over from before.
inline void writeFile(const std::string& path, const std::string& content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline bool exists(const std::string& path) {
    return std::filesystem::exists(path);
}

// Records every batch it is given, in order, and lets a test wait for the first.
class RecordingNotifier final : public StoreNotifier {
public:
    void post(std::vector<StoreChange> batch) override {
        {
            std::lock_guard lock(mutex_);
            batches_.push_back(std::move(batch));
        }
        // Waiters are woken after the lock is released, so a woken waiter does not block straight
        // away on the mutex.
        posted_.notify_all();
    }

    std::vector<std::vector<StoreChange>> batches() const {
        std::lock_guard lock(mutex_);
        return batches_;
    }

    // All notifications in the order they were posted, batches joined.
    std::vector<StoreChange> all() const {
        std::vector<StoreChange> joined;
        // batches() copies under the lock, so the join runs on a snapshot while post may still be
        // adding.
        for (const auto& batch : batches()) {
            joined.insert(joined.end(), batch.begin(), batch.end());
        }
        return joined;
    }

    // The predicate makes a batch posted before the call count at once; false means no batch came
    // within `timeout`.
    bool waitForBatch(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex_);
        return posted_.wait_for(lock, timeout, [this] { return !batches_.empty(); });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable posted_;
    std::vector<std::vector<StoreChange>> batches_;
};

} // namespace kp::test
