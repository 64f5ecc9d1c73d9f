#pragma once

#include "UniqueFd.h"

#include <string>
#include <string_view>

namespace kp {

// Appends whole batches of store lines to day files under the store's flock protocol while keeping
// the current day file open between batches: after taking the lock it checks that the open file is
// still the one at the path (not deleted, not replaced by a rewrite) and reopens it when it is not.
// Used by one thread (the receiver).
class StoreAppender {
public:
    // Appends `data` to the file at `path` with one write, creating the directory and the file
    // (mode 0777) when missing. False on failure, with errno telling why.
    [[nodiscard]] bool append(const std::string& path, std::string_view data);
    // Closes the open day file.
    void close();

private:
    [[nodiscard]] bool open(const std::string& path);

    std::string path_;
    UniqueFd fd_;
};

} // namespace kp
