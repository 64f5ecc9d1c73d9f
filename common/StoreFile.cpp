#include "StoreFile.h"

#include "FileIo.h"
#include "Paths.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

namespace kp {
namespace {

constexpr std::string_view kRewriteMark = ".rewrite-";
constexpr std::size_t kReadChunk = 1 << 16;
// Where the last whole line of the first `size` bytes of `fd` ends; `size` when it cannot be read.
off_t endOfLastLine(int fd, off_t size) {
    char block[4096];
    for (off_t end = size; end > 0;) {
        const off_t start = std::max<off_t>(0, end - static_cast<off_t>(sizeof block));
        const ssize_t n = ::pread(fd, block, static_cast<std::size_t>(end - start), start);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n != end - start) {
            return size;
        }
        for (off_t i = n; i > 0; --i) {
            if (block[i - 1] == '\n') {
                return start + i;
            }
        }
        end = start;
    }
    return 0;
}

// Test-only: the store torture test sets this (microseconds after every line a rewrite handles) to
// make rewrites slow enough that it can kill a process in the middle of one.
std::chrono::microseconds testRewritePause() {
    static const std::chrono::microseconds pause = [] {
        const char* text = std::getenv("KESTRELPOINT_TEST_REWRITE_PAUSE_US");
        return std::chrono::microseconds(text == nullptr ? 0 : std::strtol(text, nullptr, 10));
    }();
    return pause;
}

// Copies the first `length` bytes of `fd` into `to`. Returns 0 or errno.
int copyPrefix(int fd, off_t length, FileReplacement& to) {
    char block[kReadChunk];
    for (off_t at = 0; at < length;) {
        const auto want = static_cast<std::size_t>(std::min<off_t>(length - at, sizeof block));
        const ssize_t n = ::pread(fd, block, want, at);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return errno;
        }
        if (n == 0) {
            return EIO; // shorter than it was a moment ago, although we hold its lock
        }
        if (const int error = to.write(std::string_view(block, static_cast<std::size_t>(n))); error != 0) {
            return error;
        }
        at += n;
    }
    return 0;
}

// The pass of a rewrite over the lines of the locked day file.
struct RewritePass {
    off_t dropFrom = -1;  // where the first line dropped starts; -1 when none is
    bool keptAny = false; // a line stays
    int error = 0;
};

// Asks `keep` about every line of `fd` and writes the lines it keeps into `replacement`. The bytes
// before the first line dropped stay as they are: copied when the first line after them has to be
// written, so a file in which nothing goes is read once and never written.
RewritePass copyKeptLines(int fd, FileReplacement& replacement,
                          const std::function<bool(std::string_view line)>& keep) {
    RewritePass pass;
    auto writeKept = [&](std::string_view text) {
        int error = 0;
        if (!replacement.isOpen()) {
            error = replacement.open();
            error = error != 0 ? error : copyPrefix(fd, pass.dropFrom, replacement);
        }
        return error != 0 ? error : replacement.write(text);
    };
    const auto pause = testRewritePause();
    StoreLineReader reader(fd);
    while (auto line = reader.next()) {
        if (pause.count() > 0) {
            std::this_thread::sleep_for(pause);
        }
        if (line->overlong || !keep(line->text)) {
            pass.dropFrom = pass.dropFrom < 0 ? line->offset : pass.dropFrom;
            continue;
        }
        pass.keptAny = true;
        if (pass.dropFrom >= 0) {
            pass.error = writeKept(line->text);
            pass.error = pass.error != 0 ? pass.error : replacement.write("\n");
            if (pass.error != 0) {
                return pass;
            }
        }
    }
    pass.error = reader.error();
    if (pass.error == 0 && reader.tail() && pass.dropFrom < 0) {
        pass.dropFrom = *reader.tail();
    }
    if (pass.error == 0 && pass.keptAny && pass.dropFrom >= 0) {
        pass.error = writeKept({}); // every line kept but for what followed the last line feed
    }
    return pass;
}

} // namespace

std::optional<FileLock> FileLock::acquire(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return FileLock(fd);
}

std::optional<FileLock> FileLock::tryAcquire(int fd) {
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) {
            ::flock(fd_, LOCK_UN);
        }
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

FileLock::~FileLock() {
    if (fd_ >= 0) {
        ::flock(fd_, LOCK_UN);
    }
}

bool refersTo(int fd, const std::string& path) {
    struct stat open {};
    struct stat linked {};
    if (::fstat(fd, &open) != 0 || open.st_nlink == 0) {
        return false;
    }
    if (::stat(path.c_str(), &linked) != 0) {
        return false;
    }
    return open.st_dev == linked.st_dev && open.st_ino == linked.st_ino;
}

namespace {

UniqueFd openExistingForAppend(const std::string& path) {
    // Read access lets an append find and cut off what a crash left after the last line feed.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_APPEND | O_CLOEXEC));
    if (!fd && errno == EACCES) {
        fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    }
    return fd;
}

} // namespace

UniqueFd openStoreFileForAppend(const std::string& path) {
    UniqueFd fd = openExistingForAppend(path);
    if (fd || errno != ENOENT) {
        return fd;
    }
    fd.reset(::open(path.c_str(), O_RDWR | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, paths::kDataFileMode));
    if (fd) {
        // The group's console users delete from it, whatever the umask.
        if (::fchmod(fd.get(), paths::kDataFileMode) != 0) {
            // Left narrower by the umask, never wider: the events are stored all the same, and the
            // next start's check of the data directory names the file.
        }
        return fd;
    }
    if (errno == EEXIST) { // created by someone else in between
        fd = openExistingForAppend(path);
    }
    return fd;
}

bool ensureDirectory(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    for (std::size_t pos = 1; pos < directory.size(); ++pos) {
        if (directory[pos] == '/') {
            std::string prefix = directory.substr(0, pos);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    if (::mkdir(directory.c_str(), paths::kDataDirectoryMode & 0777) == 0) {
        // mkdir leaves out the setgid bit and applies the umask: set the mode whole.
        return ::chmod(directory.c_str(), paths::kDataDirectoryMode) == 0;
    }
    return errno == EEXIST && ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<LockedFile> lockExistingFile(const std::string& path) {
    // A writer that replaces or deletes the file does so under its lock; whoever waited on the old
    // inode sees that after taking the lock and tries the path again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            return std::nullopt;
        }
        auto lock = FileLock::acquire(fd.get());
        if (!lock) {
            return std::nullopt;
        }
        if (refersTo(fd.get(), path)) {
            return LockedFile{std::move(fd), std::move(*lock)};
        }
    }
    errno = EAGAIN;
    return std::nullopt;
}

bool appendWholeLines(int fd, std::string_view data) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        return false;
    }
    off_t size = st.st_size;
    char last = '\n';
    if (size > 0 && ::pread(fd, &last, 1, size - 1) == 1 && last != '\n') {
        // What a crash in the middle of an append left behind; a descriptor we cannot read from
        // cannot see it and appends as it is.
        const off_t end = endOfLastLine(fd, size);
        if (end < size) {
            if (::ftruncate(fd, end) != 0) {
                return false;
            }
            size = end;
        }
    }
    if (writeAll(fd, data) == 0) {
        return true;
    }
    // Out of space, over a size limit, an I/O error: take back what went in of this write, so the
    // next append starts on a line of its own.
    const int error = errno;
    if (::ftruncate(fd, size) != 0) {
        // Then the next append cuts it off, as after a crash.
    }
    errno = error;
    return false;
}

bool appendLocked(const std::string& path, std::string_view data) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        UniqueFd fd = openStoreFileForAppend(path);
        if (!fd) {
            return false;
        }
        auto lock = FileLock::acquire(fd.get());
        if (!lock) {
            return false;
        }
        if (refersTo(fd.get(), path)) {
            return appendWholeLines(fd.get(), data);
        }
    }
    errno = EAGAIN;
    return false;
}

StoreLineReader::StoreLineReader(int fd, off_t from) : fd_(fd), bufferOffset_(from) {
    buffer_.resize(kReadChunk);
}

std::optional<StoreLineReader::Line> StoreLineReader::next() {
    for (;;) {
        const std::string_view unread(buffer_.data() + begin_, end_ - begin_);
        const auto nl = unread.find('\n');
        if (nl != std::string_view::npos) {
            const off_t offset = bufferOffset_ + static_cast<off_t>(begin_);
            begin_ += nl + 1;
            if (skipping_) {
                skipping_ = false;
                return Line{{}, skipStart_, true};
            }
            if (nl > kMaxLine) {
                return Line{{}, offset, true};
            }
            return Line{unread.substr(0, nl), offset, false};
        }
        if (skipping_) {
            begin_ = end_;
        } else if (unread.size() > kMaxLine) {
            skipping_ = true;
            skipStart_ = bufferOffset_ + static_cast<off_t>(begin_);
            begin_ = end_;
        }
        if (atEnd_) {
            if (error_ == 0 && (skipping_ || begin_ < end_)) {
                tail_ = skipping_ ? skipStart_ : bufferOffset_ + static_cast<off_t>(begin_);
            }
            return std::nullopt;
        }
        // Keep the unfinished line at the front and read behind it.
        buffer_.erase(0, begin_);
        bufferOffset_ += static_cast<off_t>(begin_);
        end_ -= begin_;
        begin_ = 0;
        if (buffer_.size() - end_ < kReadChunk) {
            buffer_.resize(end_ + kReadChunk);
        }
        ssize_t n = 0;
        do {
            n = ::pread(fd_, buffer_.data() + end_, buffer_.size() - end_,
                        bufferOffset_ + static_cast<off_t>(end_));
        } while (n < 0 && errno == EINTR);
        if (n < 0) {
            error_ = errno;
            atEnd_ = true;
        } else if (n == 0) {
            atEnd_ = true;
        } else {
            end_ += static_cast<std::size_t>(n);
        }
    }
}

bool forEachStoredLine(const std::string& path, const std::function<void(std::string_view)>& onLine) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    StoreLineReader reader(fd.get());
    while (auto line = reader.next()) {
        if (!line->overlong) {
            onLine(line->text);
        }
    }
    if (reader.error() != 0) {
        errno = reader.error();
        return false;
    }
    return true;
}

Rewrite rewriteLocked(const std::string& path, const std::function<bool(std::string_view line)>& keep) {
    Rewrite outcome;
    auto fail = [&](int error) {
        outcome.result = RewriteResult::Failed;
        outcome.error = error;
        return std::move(outcome);
    };
    auto locked = lockExistingFile(path);
    if (!locked) {
        const int error = errno;
        if (error == ENOENT) {
            outcome.result = RewriteResult::Missing;
            return outcome;
        }
        return fail(error);
    }
    struct stat old {};
    if (::fstat(locked->fd.get(), &old) != 0) {
        return fail(errno);
    }
    FileReplacement replacement(path, {.marker = kRewriteMark});
    const RewritePass pass = copyKeptLines(locked->fd.get(), replacement, keep);
    if (pass.error != 0) {
        return fail(pass.error);
    }
    if (pass.dropFrom < 0 && old.st_size > 0) {
        outcome.result = RewriteResult::Unchanged;
        return outcome;
    }
    if (!pass.keptAny) {
        // Unlinked while locked: a writer waiting on this inode notices and recreates the path.
        if (::unlink(path.c_str()) != 0) {
            return fail(errno);
        }
        outcome.result = RewriteResult::Deleted;
        outcome.error = syncDirectoryOf(path);
    } else {
        // The new file takes the old one's mode, owner and group, read under the lock.
        const int error = replacement.commit();
        if (!replacement.committed()) {
            return fail(error);
        }
        outcome.result = RewriteResult::Rewritten;
        outcome.error = error;
    }
    outcome.replaced = std::move(locked->fd);
    return outcome; // the lock goes with `locked`, once the new file is in place
}

bool isRewriteTempName(std::string_view name) {
    const auto mark = name.rfind(kRewriteMark);
    return name.size() > 1 && name.front() == '.' && mark != std::string_view::npos && mark > 1 &&
           name.size() - mark - kRewriteMark.size() == 6;
}

std::size_t removeAbandonedRewrites(const std::string& directory) {
    std::vector<std::string> temps;
    if (DIR* dir = ::opendir(directory.c_str())) {
        while (const dirent* entry = ::readdir(dir)) {
            if (isRewriteTempName(entry->d_name)) {
                temps.emplace_back(entry->d_name);
            }
        }
        ::closedir(dir);
    }
    std::size_t removed = 0;
    for (const std::string& temp : temps) {
        // A rewrite's temporary file lives only while its writer holds the lock of the day file at
        // the path; whoever holds that lock now knows that no rewrite of it is under way.
        const std::string day = directory + "/" + temp.substr(1, temp.rfind(kRewriteMark) - 1);
        UniqueFd fd(::open(day.c_str(), O_RDONLY | O_CLOEXEC));
        std::optional<FileLock> lock;
        if (fd) {
            lock = FileLock::tryAcquire(fd.get());
            if (!lock || !refersTo(fd.get(), day)) {
                continue;
            }
        } else if (errno != ENOENT) {
            continue;
        }
        std::string path = directory;
        path.append("/").append(temp);
        removed += ::unlink(path.c_str()) == 0 ? 1 : 0;
    }
    return removed;
}

} // namespace kp
