/*
 * Provides complete and deadline-bounded writes to descriptors and whole-file replacement through
 * a temporary file beside the target. FileReplacement is used in the order open, any number of
 * write calls, then commit: write buffers text and flushes through writeAll, and commit flushes,
 * copies the old file's owner and mode, fsyncs, renames and syncs the directory. The destructor
 * unlinks the temporary file unless commit got past the rename.
 */
#include "FileIo.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/random.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <utility>

namespace kp {
namespace {

constexpr std::size_t kWriteBuffer = 1 << 18;
constexpr int kNameAttempts = 100;

std::string directoryOf(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) {
        return ".";
    }
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string nameOf(const std::string& path) {
    const auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six letters or digits, as mkstemp makes them; the clock stands in when getrandom cannot be used.
std::string randomSuffix() {
    static constexpr std::string_view kLetters =
        "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char bytes[6] = {};
    if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
        auto seed =
            static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
        for (unsigned char& byte : bytes) {
            byte = static_cast<unsigned char>(seed);
            // When getrandom fails or returns short, a linear congruential step spreads the clock
            // value over the six bytes.
            seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
        }
    }
    std::string suffix;
    for (const unsigned char byte : bytes) {
        suffix.push_back(kLetters[byte % kLetters.size()]);
    }
    return suffix;
}

// Waits until `fd` takes more bytes or `deadline` passes. Returns 0 or errno.
int waitForRoom(int fd, std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        // The time left is rounded up to whole milliseconds, so a deadline 0.3 ms away still polls
        // for 1 ms instead of returning early; an interrupted poll loops and recomputes it.
        if (left <= 0) {
            return EAGAIN;
        }
        pollfd p{fd, POLLOUT, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(left, INT_MAX)));
        if (ready > 0) {
            return 0; // also on POLLERR: the next write tells what happened
        }
        if (ready < 0 && errno != EINTR) {
            return errno;
        }
    }
}

} // namespace

int writeAll(int fd, std::string_view data, std::optional<std::chrono::steady_clock::time_point> deadline) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n >= 0) {
            // A short write drops only the bytes that went out and loops with the rest.
            data.remove_prefix(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN || !deadline) {
            return errno;
        }
        if (const int error = waitForRoom(fd, *deadline); error != 0) {
            // errno is set again because waitForRoom returns EAGAIN on timeout without setting
            // errno, and its poll calls may have left another value.
            errno = error;
            return error;
        }
    }
    return 0;
}

int syncDirectoryOf(const std::string& path) {
    const UniqueFd directory(::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!directory || ::fsync(directory.get()) != 0) {
        return errno;
    }
    return 0;
}

FileReplacement::FileReplacement(std::string path) : FileReplacement(std::move(path), Options{}) {}

FileReplacement::FileReplacement(std::string path, Options options)
    : path_(std::move(path)), options_(options) {}

FileReplacement::~FileReplacement() {
    if (fd_ && !committed_) {
        ::unlink(temp_.c_str());
    }
}

int FileReplacement::open() {
    // Made here rather than by mkstemp, so that the new file is never open to more than `mode`.
    const std::string prefix = directoryOf(path_) + "/." + nameOf(path_) + std::string(options_.marker);
    // A name collides only with another file already there; after 100 EEXIST results open returns
    // EEXIST.
    for (int attempt = 0; attempt < kNameAttempts; ++attempt) {
        temp_ = prefix + randomSuffix();
        // O_EXCL makes creation fail rather than open a file that already exists under that name.
        fd_.reset(::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options_.mode));
        if (fd_) {
            buffer_.reserve(kWriteBuffer);
            // The umask may have narrowed it; a replaced file's mode comes at commit.
            return ::fchmod(fd_.get(), options_.mode) == 0 ? 0 : errno;
        }
        if (errno != EEXIST) {
            return errno;
        }
    }
    return errno;
}

int FileReplacement::write(std::string_view text) {
    buffer_.append(text);
    // Flushes once the buffer reaches 256 KiB, so small writes cost no system call each; a flush
    // error is returned as this write's result.
    return buffer_.size() < kWriteBuffer ? 0 : flush();
}

int FileReplacement::flush() {
    const int error = writeAll(fd_.get(), buffer_);
    buffer_.clear();
    return error;
}

int FileReplacement::takeAttributesOfTarget() {
    struct stat old {};
    // A target that does not exist, a failed stat or keepAttributes off leaves the mode set at
    // open.
    if (!options_.keepAttributes || ::stat(path_.c_str(), &old) != 0) {
        return 0;
    }
    // The second fchown, with -1 for the owner, tries the group alone; neither failure is
    // reported.
    if (::fchown(fd_.get(), old.st_uid, old.st_gid) != 0 &&
        ::fchown(fd_.get(), static_cast<uid_t>(-1), old.st_gid) != 0) {
        // Not allowed to give it the old owner or group: it keeps ours and the directory's group,
        // which is what any new file gets.
    }
    return ::fchmod(fd_.get(), old.st_mode & 07777) == 0 ? 0 : errno;
}

int FileReplacement::commit() {
    if (!fd_) {
        return EBADF;
    }
    if (const int error = flush(); error != 0) {
        return error;
    }
    if (const int error = takeAttributesOfTarget(); error != 0) {
        return error;
    }
    // The fsync comes before the rename so the data is on disk before the path can name the new
    // file, and a crash never exposes a partial one.
    if (::fsync(fd_.get()) != 0 || ::rename(temp_.c_str(), path_.c_str()) != 0) {
        return errno;
    }
    committed_ = true;
    return syncDirectoryOf(path_);
}

int replaceFileAtomically(const std::string& path, std::string_view content,
                          FileReplacement::Options options) {
    FileReplacement replacement(path, options);
    int error = replacement.open();
    if (error == 0) {
        error = replacement.write(content);
    }
    return error != 0 ? error : replacement.commit();
}

} // namespace kp
