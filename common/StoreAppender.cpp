#include "StoreAppender.h"

#include "StoreFile.h"

#include <cerrno>

namespace kp {

bool StoreAppender::open(const std::string& path) {
    fd_ = openStoreFileForAppend(path);
    if (!fd_ && errno == ENOENT) {
        // The data directory itself is gone (deleted while running): create it again.
        const auto slash = path.rfind('/');
        if (slash != std::string::npos && slash > 0 && ensureDirectory(path.substr(0, slash))) {
            fd_ = openStoreFileForAppend(path);
        }
    }
    path_ = fd_ ? path : std::string();
    return fd_.valid();
}

void StoreAppender::close() {
    fd_.reset();
    path_.clear();
}

bool StoreAppender::append(const std::string& path, std::string_view data) {
    return appendUnderLock(path, data, true) == Result::Written;
}

StoreAppender::Result StoreAppender::tryAppend(const std::string& path, std::string_view data) {
    return appendUnderLock(path, data, false);
}

StoreAppender::Result StoreAppender::appendUnderLock(const std::string& path, std::string_view data,
                                                     bool wait) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if ((!fd_ || path_ != path) && !open(path)) {
            return Result::Failed;
        }
        auto lock = wait ? FileLock::acquire(fd_.get()) : FileLock::tryAcquire(fd_.get());
        if (!lock) {
            if (errno == EWOULDBLOCK) {
                return Result::Busy; // the file stays open for the next try
            }
            const int error = errno;
            close();
            errno = error;
            return Result::Failed;
        }
        if (!refersTo(fd_.get(), path)) {
            // Deleted or replaced by another writer while we held it open: the path is what counts.
            lock.reset();
            close();
            continue;
        }
        if (!appendWholeLines(fd_.get(), data)) {
            const int error = errno;
            lock.reset();
            close();
            errno = error;
            return Result::Failed;
        }
        return Result::Written;
    }
    errno = EAGAIN;
    return Result::Failed;
}

} // namespace kp
