#pragma once

#include "UniqueFd.h"

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// The day-file protocol shared by every writer of the store (the receiver's appends, the removal
// pass, the console's deletion) and its readers:
// - A writer takes an exclusive flock on the file, then checks that the locked file is still the
//   one at the path, since another writer may have replaced or deleted it meanwhile.
// - An append writes whole lines only: a write that fails or is cut short is undone.
// - A rewrite never changes a file in place: it writes the new content to a temporary file beside
//   it, syncs it and renames it over the day file while holding the old file's lock. A crash at
//   any point leaves the old file or the new one, and a reader that opened either sees it whole.
// - Readers take no lock. Bytes after a file's last line feed are not a line: they are an append
//   in flight (or what a crash cut short), so readers skip them and writers remove them.

// Holds an exclusive flock on a descriptor until destroyed. Does not own the descriptor.
class FileLock {
public:
    [[nodiscard]] static std::optional<FileLock> acquire(int fd);
    // Does not wait: empty with errno EWOULDBLOCK while another open file holds the lock.
    [[nodiscard]] static std::optional<FileLock> tryAcquire(int fd);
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

// Opens `path` for appending (and reading, where allowed), creating it when missing; a new file
// gets the mode 0660 (paths::kDataFileMode).
[[nodiscard]] UniqueFd openStoreFileForAppend(const std::string& path);

// Creates `directory` (mode 2770, paths::kDataDirectoryMode) and its parents (0755) when missing.
[[nodiscard]] bool ensureDirectory(const std::string& directory);

struct LockedFile {
    UniqueFd fd; // read-only
    FileLock lock;
};

// Opens an existing file for reading and locks it, retrying while the path is being replaced.
// Empty when the file does not exist or cannot be opened.
[[nodiscard]] std::optional<LockedFile> lockExistingFile(const std::string& path);

// Appends `data` (whole lines) to the store file `fd`, whose lock the caller holds. First cuts off
// what follows the file's last line feed, if anything does; then writes `data` in full or, when a
// write fails or is cut short, truncates the file back to its size before it. False with errno set
// when nothing was appended.
[[nodiscard]] bool appendWholeLines(int fd, std::string_view data);

// Appends `data` to the file at `path` under the protocol, creating it (mode 0660) when missing.
[[nodiscard]] bool appendLocked(const std::string& path, std::string_view data);

// Reads the whole lines of a store file in order, through a buffer of bounded size whatever the
// size of the file. Does not own the descriptor; reads from `from` on, whatever its file position.
class StoreLineReader {
public:
    // No event line comes near this (a datagram is at most 1 KiB); longer lines are skipped.
    static constexpr std::size_t kMaxLine = 1 << 20;

    struct Line {
        std::string_view text; // without its line feed; empty for an overlong line
        off_t offset = 0;      // where the line starts in the file
        bool overlong = false; // longer than kMaxLine: skipped, text not kept
    };

    explicit StoreLineReader(int fd, off_t from = 0);
    StoreLineReader(const StoreLineReader&) = delete;
    StoreLineReader& operator=(const StoreLineReader&) = delete;

    // The next whole line; empty at the end of the file or when a read failed (see error()). The
    // text stays valid until the next call.
    [[nodiscard]] std::optional<Line> next();
    // errno of a failed read, 0 when none failed.
    [[nodiscard]] int error() const { return error_; }
    // At the end: where the bytes after the last line feed start, when the file ended in some.
    [[nodiscard]] std::optional<off_t> tail() const { return tail_; }

private:
    int fd_;
    std::string buffer_;
    std::size_t begin_ = 0;  // first byte of buffer_ not yet returned
    std::size_t end_ = 0;    // end of the bytes read into buffer_
    off_t bufferOffset_ = 0; // file offset of buffer_[0]
    bool skipping_ = false;  // inside an overlong line
    off_t skipStart_ = 0;
    bool atEnd_ = false;
    int error_ = 0;
    std::optional<off_t> tail_;
};

// Calls `onLine` for every whole line of the store file at `path` that is not overlong, without
// its line feed. False with errno set when the file cannot be opened or read.
[[nodiscard]] bool forEachStoredLine(const std::string& path,
                                     const std::function<void(std::string_view)>& onLine);

enum class RewriteResult { Missing, Unchanged, Rewritten, Deleted, Failed };

struct Rewrite {
    RewriteResult result = RewriteResult::Failed;
    // Failed: why. Rewritten or Deleted: nonzero when the directory could not be synced, so the
    // change is seen by everyone but might not survive a power cut.
    int error = 0;
    // Rewritten or Deleted: the file as it was before, open for reading. Nobody writes to it any
    // more, so the caller can read again what the rewrite took out.
    UniqueFd replaced;
};

// Rewrites the store file at `path` under the protocol, streaming: `keep` is asked about every
// whole line in order (without its line feed) while the lock is held, and the new file holds the
// lines it keeps. Overlong lines and bytes after the last line feed go too. Nothing dropped: the
// file is left as it is (Unchanged). Nothing kept: the file is deleted, as is an empty file. The
// new file gets the old one's mode, and its owner and group where allowed.
[[nodiscard]] Rewrite rewriteLocked(const std::string& path,
                                    const std::function<bool(std::string_view line)>& keep);

// True for the name of a rewrite's temporary file (".<day file>.rewrite-XXXXXX"); such a name is
// never a store file.
[[nodiscard]] bool isRewriteTempName(std::string_view name);

// Deletes the temporary files that rewrites cut short by a crash left in `directory`. One whose
// day file is locked may belong to a rewrite in progress and stays. Returns how many went.
std::size_t removeAbandonedRewrites(const std::string& directory);

} // namespace kp
