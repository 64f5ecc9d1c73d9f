#include "StoreFile.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <cerrno>
#include <utility>

namespace kp {

std::optional<FileLock> FileLock::acquire(int fd) {
    while (::flock(fd, LOCK_EX) != 0) {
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

UniqueFd openStoreFileForAppend(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    if (fd || errno != ENOENT) {
        return fd;
    }
    fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_EXCL | O_CLOEXEC, 0777));
    if (fd) {
        ::fchmod(fd.get(), 0777); // the console's user must be able to rewrite it, whatever the umask
        return fd;
    }
    if (errno == EEXIST) { // created by someone else in between
        fd.reset(::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC));
    }
    return fd;
}

bool ensureDirectory(const std::string& directory) {
    struct stat st {};
    if (::stat(directory.c_str(), &st) == 0) {
        return S_ISDIR(st.st_mode);
    }
    for (std::size_t pos = 1; pos <= directory.size(); ++pos) {
        if (pos == directory.size() || directory[pos] == '/') {
            std::string prefix = directory.substr(0, pos);
            if (::mkdir(prefix.c_str(), 0755) != 0 && errno != EEXIST) {
                return false;
            }
        }
    }
    return ::stat(directory.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<LockedFile> lockExistingFile(const std::string& path) {
    // A writer that deletes the file does so under its lock; whoever waited on the old inode
    // sees that after taking the lock and tries the path again.
    for (int attempt = 0; attempt < 100; ++attempt) {
        UniqueFd fd(::open(path.c_str(), O_RDWR | O_CLOEXEC));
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
    return std::nullopt;
}

namespace {

bool writeAll(int fd, std::string_view data) {
    while (!data.empty()) {
        ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
}

bool pwriteAll(int fd, std::string_view data, off_t offset) {
    while (!data.empty()) {
        ssize_t n = ::pwrite(fd, data.data(), data.size(), offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data.remove_prefix(static_cast<std::size_t>(n));
        offset += n;
    }
    return true;
}

std::optional<std::string> readAll(int fd) {
    std::string content;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
        content.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[1 << 16];
    off_t offset = 0;
    for (;;) {
        ssize_t n = ::pread(fd, buffer, sizeof buffer, offset);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return std::nullopt;
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
        offset += n;
    }
}

} // namespace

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
            return writeAll(fd.get(), data);
        }
    }
    return false;
}

RewriteResult rewriteLocked(const std::string& path,
                            const std::function<std::optional<std::string>(std::string_view)>& transform) {
    auto locked = lockExistingFile(path);
    if (!locked) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? RewriteResult::Failed : RewriteResult::Missing;
    }
    auto content = readAll(locked->fd.get());
    if (!content) {
        return RewriteResult::Failed;
    }
    auto replacement = transform(*content);
    if (!replacement) {
        return RewriteResult::Unchanged;
    }
    if (replacement->empty()) {
        // Unlinked while locked: a writer waiting on this inode notices and recreates the path.
        if (::unlink(path.c_str()) == 0) {
            return RewriteResult::Deleted;
        }
        // Not allowed to delete it (the directory is not ours): leave it empty instead.
        return ::ftruncate(locked->fd.get(), 0) == 0 ? RewriteResult::Rewritten : RewriteResult::Failed;
    }
    if (!pwriteAll(locked->fd.get(), *replacement, 0) ||
        ::ftruncate(locked->fd.get(), static_cast<off_t>(replacement->size())) != 0) {
        return RewriteResult::Failed;
    }
    return RewriteResult::Rewritten;
}

} // namespace kp
