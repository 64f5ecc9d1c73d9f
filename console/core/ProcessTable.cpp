/*
 * Tells whether a named process runs by walking the proc directory. Each entry made only of digits
 * is taken as a process, and its comm file, opened relative to the open directory's descriptor, is
 * read once and compared with the name. The first match ends the walk; entries that cannot be
 * opened or read count as no match.
 */
#include "core/ProcessTable.h"

#include "UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cctype>
#include <memory>

namespace kp {
namespace {

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

bool isProcessDirectory(std::string_view entry) {
    if (entry.empty()) {
        return false;
    }
    for (char c : entry) {
        // Entries such as ".", ".." or "self" fail here and are skipped without opening anything.
        if (!std::isdigit(static_cast<unsigned char>(c))) {
            return false;
        }
    }
    return true;
}

// The kernel keeps 15 characters and a line feed; a longer read means a name that cannot match.
bool commEquals(int dirFd, std::string_view entry, std::string_view name) {
    const std::string path = std::string(entry) + "/comm";
    UniqueFd fd(::openat(dirFd, path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false; // the process ended meanwhile, or is hidden from us
    }
    std::array<char, 64> buffer{};
    // One read of up to 64 bytes; a comm longer than that would be cut, but it could not equal a
    // name this short anyway.
    const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
    if (n <= 0) {
        return false;
    }
    std::string_view comm(buffer.data(), static_cast<std::size_t>(n));
    // n > 0 here, so back() has a character to look at.
    if (comm.back() == '\n') {
        comm.remove_suffix(1);
    }
    return comm == name;
}

} // namespace

bool isProcessRunning(std::string_view name, const std::string& procRoot) {
    if (name.empty()) {
        return false;
    }
    std::unique_ptr<DIR, DirCloser> dir(::opendir(procRoot.c_str()));
    if (!dir) {
        return false;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view entryName(entry->d_name);
        if (isProcessDirectory(entryName) && commEquals(::dirfd(dir.get()), entryName, name)) {
            return true;
        }
    }
    return false;
}

} // namespace kp
