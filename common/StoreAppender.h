#pragma once

#include "UniqueFd.h"

#include <string>
#include <string_view>

namespace kp {

// Appends whole batches of store lines to day files under the store's flock protocol while keeping
// the current day file open between batches: after taking the lock it checks that the open file is
// still the one at the path (not deleted, not replaced by a rewrite) and reopens it when it is not.
// An append that fails leaves the file as it was. Used by one thread (the receiver).
class StoreAppender {
public:
    enum class Result { Written, Busy, Failed };

    // Appends `data` to the file at `path` with one write, creating the directory and the file
    // (mode 0660) when missing; waits for the file's lock. False on failure, with errno telling why.
    [[nodiscard]] bool append(const std::string& path, std::string_view data);
    // The same without waiting: Busy, with nothing written, while another open file holds the lock.
    // Failed with errno telling why.
    [[nodiscard]] Result tryAppend(const std::string& path, std::string_view data);
    // Closes the open day file.
    void close();

private:
    [[nodiscard]] bool open(const std::string& path);
    [[nodiscard]] Result appendUnderLock(const std::string& path, std::string_view data, bool wait);

    std::string path_;
    UniqueFd fd_;
};

} // namespace kp
