#pragma once

#include "UniqueFd.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// The day-file locking protocol shared by every writer of the store (the receiver's appends, the
// removal pass, the console's deletion): an exclusive flock on the file, then a check that the
// locked file is still the one at the path, since another writer may have deleted it meanwhile.

// Holds an exclusive flock on a descriptor until destroyed. Does not own the descriptor.
class FileLock {
public:
    [[nodiscard]] static std::optional<FileLock> acquire(int fd);
    FileLock(FileLock&& other) noexcept;
    FileLock& operator=(FileLock&& other) noexcept;
    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;
    ~FileLock();

private:
    explicit FileLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// True when `fd` is the file currently linked at `path` (same device and inode, not unlinked).
[[nodiscard]] bool refersTo(int fd, const std::string& path);

// Opens `path` for appending, creating it when missing; a new file gets the mode 0777.
[[nodiscard]] UniqueFd openStoreFileForAppend(const std::string& path);

// Creates `directory` and its parents when missing.
[[nodiscard]] bool ensureDirectory(const std::string& directory);

struct LockedFile {
    UniqueFd fd;
    FileLock lock;
};

// Opens an existing file read-write and locks it, retrying while the path is being replaced.
// Empty when the file does not exist or cannot be opened.
[[nodiscard]] std::optional<LockedFile> lockExistingFile(const std::string& path);

// Appends `data` to the file at `path` under the protocol, creating it (mode 0777) when missing.
[[nodiscard]] bool appendLocked(const std::string& path, std::string_view data);

enum class RewriteResult { Missing, Unchanged, Rewritten, Deleted, Failed };

// Rewrites a store file under the protocol: reads the whole file while holding the lock and hands it
// to `transform`, which returns the new content or nothing to leave the file as it is. Empty new
// content deletes the file. The file is rewritten in place, so its mode and owner stay.
[[nodiscard]] RewriteResult
rewriteLocked(const std::string& path,
              const std::function<std::optional<std::string>(std::string_view content)>& transform);

} // namespace kp
