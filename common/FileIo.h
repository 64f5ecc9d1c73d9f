#pragma once

#include "UniqueFd.h"

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// Writes all of `data` to `fd`, going on after a signal and after a short write. On a non-blocking
// descriptor that is full it waits for room until `deadline`, and fails with EAGAIN after it (at
// once without a deadline). Returns 0, or the errno of the write that failed (errno is set too).
[[nodiscard]] int writeAll(int fd, std::string_view data,
                           std::optional<std::chrono::steady_clock::time_point> deadline = std::nullopt);

// Syncs the directory that holds `path`, so that a rename or an unlink in it survives a power cut.
// Returns 0 or errno.
[[nodiscard]] int syncDirectoryOf(const std::string& path);

// Writes a file whole in place of the one at a path: into a new file beside it, which is synced
// and renamed over the path at the end. Readers see the old file or the new one, never a part, and
// a crash leaves one of them whole. The new file goes again unless committed. Used by one thread.
class FileReplacement {
public:
    struct Options {
        // The new file is ".<name of the file><marker>XXXXXX" in the same directory.
        std::string_view marker = ".";
        // The mode of a file that did not exist, whatever the umask; the new file has no wider mode
        // at any time while it is written.
        mode_t mode = 0660;
        // A file that exists already passes its mode to the new one, and its owner and group where
        // this process may give them.
        bool keepAttributes = true;
    };

    explicit FileReplacement(std::string path);
    FileReplacement(std::string path, Options options);
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;
    ~FileReplacement();

    // Creates the new file. Returns 0 or errno.
    [[nodiscard]] int open();
    [[nodiscard]] bool isOpen() const { return fd_.valid(); }
    // Adds `text` to the new file (buffered). Returns 0 or errno.
    [[nodiscard]] int write(std::string_view text);
    // Completes the new file, puts it in place of the old one and syncs the directory. Returns 0 or
    // the errno of the step that failed. A failure before the rename leaves the old file as it was
    // and committed() false; after it, only the directory sync failed: everyone sees the new file,
    // but a power cut might bring the old one back.
    [[nodiscard]] int commit();
    [[nodiscard]] bool committed() const { return committed_; }
    // Where the new file is while it is being written.
    [[nodiscard]] const std::string& temporaryPath() const { return temp_; }

private:
    int flush();
    int takeAttributesOfTarget();

    std::string path_;
    Options options_;
    std::string temp_;
    UniqueFd fd_;
    std::string buffer_;
    bool committed_ = false;
};

// Replaces the file at `path` with `content` through a FileReplacement. Returns 0, or the errno of
// the step that failed (see FileReplacement::commit).
[[nodiscard]] int replaceFileAtomically(const std::string& path, std::string_view content,
                                        FileReplacement::Options options = {});

} // namespace kp
