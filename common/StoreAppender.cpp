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
    for (int attempt = 0; attempt < 100; ++attempt) {
        if ((!fd_ || path_ != path) && !open(path)) {
            return false;
        }
        auto lock = FileLock::acquire(fd_.get());
        if (!lock) {
            const int error = errno;
            close();
            errno = error;
            return false;
        }
        if (!refersTo(fd_.get(), path)) {
            // Deleted or replaced by another writer while we held it open: the path is what counts.
            lock.reset();
            close();
            continue;
        }
        while (!data.empty()) {
            const ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n < 0) {
                if (errno == EINTR) {
                    continue;
                }
                const int error = errno;
                lock.reset();
                close();
                errno = error;
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        return true;
    }
    errno = EAGAIN;
    return false;
}

} // namespace kp
