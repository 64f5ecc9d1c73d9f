/*
 * Writes and reads the store's line format. appendStoreLine joins the four texts with commas,
 * unquoted. parseStoreLine splits a line back into views with strtok-like tokens. The file helpers
 * list a directory's "log" files and pass their lines, whole, to a callback. forEachEvent runs
 * forEachLine into parseStoreLine, so lines missing a field are dropped without notice. Views
 * given to callbacks point into a reused buffer and must be copied to outlive the call.
 */
#include "StoreFormat.h"

#include "UniqueFd.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <memory>

namespace kp {
namespace {

bool isFieldDelimiter(char c) {
    return c == ',' || c == '\r' || c == '\n';
}
bool isLineDelimiter(char c) {
    return c == '\r' || c == '\n';
}

// strtok semantics: skip leading delimiters, take up to the next delimiter, step past it.
template <typename IsDelimiter> std::string_view nextToken(std::string_view& rest, IsDelimiter isDelimiter) {
    std::size_t start = 0;
    while (start < rest.size() && isDelimiter(rest[start])) {
        ++start;
    }
    std::size_t end = start;
    while (end < rest.size() && !isDelimiter(rest[end])) {
        ++end;
    }
    std::string_view token = rest.substr(start, end - start);
    // Steps past the delimiter that ended the token, never past the end. For example, "a,,b" gives
    // "a" and leaves ",b", whose comma the next call skips.
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    return token;
}

struct DirCloser {
    void operator()(DIR* d) const { ::closedir(d); }
};

} // namespace

void appendStoreLine(std::string& out, std::string_view date, std::string_view priority,
                     std::string_view host, std::string_view message) {
    out.append(date);
    out.push_back(',');
    out.append(priority);
    out.push_back(',');
    out.append(host);
    out.push_back(',');
    out.append(message);
    out.push_back('\n');
}

std::string storeLine(const EventRecord& r) {
    std::string line;
    line.reserve(r.Date.size() + r.Priority.size() + r.Host.size() + r.Message.size() + 4);
    appendStoreLine(line, r.Date, r.Priority, r.Host, r.Message);
    return line;
}

std::optional<EventView> parseStoreLine(std::string_view line) {
    std::string_view rest = line;
    EventView v;
    // Closures rather than function pointers, so that the delimiter tests are inlined.
    const auto field = [](char c) { return isFieldDelimiter(c); };
    v.Date = nextToken(rest, field);
    v.Priority = nextToken(rest, field);
    v.Host = nextToken(rest, field);
    // Message ends only at CR or LF, so its commas stay: "1,P,h,a,b" gives Message "a,b".
    v.Message = nextToken(rest, [](char c) { return isLineDelimiter(c); });
    // Runs of commas collapse, so "1,,P,h,m" parses like "1,P,h,m". A line with fewer than four
    // tokens leaves one empty and is no event.
    if (v.Date.empty() || v.Priority.empty() || v.Host.empty() || v.Message.empty()) {
        return std::nullopt;
    }
    return v;
}

double dateSeconds(std::string_view date) {
    double seconds = 0;
    // Takes fractional text such as "12.5" and stops at the first byte that is not part of a
    // number, so "12abc" reads 12.
    const auto result = std::from_chars(date.data(), date.data() + date.size(), seconds);
    // from_chars also takes "inf" and "nan" (so "Informational" too): no number of seconds.
    return result.ec == std::errc() && std::isfinite(seconds) ? seconds : 0.0;
}

bool isStoreFileName(std::string_view name) {
    // The last dot counts, so "a.tar.log" qualifies and "x.log.bak" does not. dot > 0 rejects
    // ".log".
    auto dot = name.rfind('.');
    return dot != std::string_view::npos && dot > 0 && name.substr(dot + 1) == kStoreExtension;
}

std::vector<std::string> listStoreFiles(const std::string& directory) {
    std::vector<std::string> files;
    std::unique_ptr<DIR, DirCloser> dir(::opendir(directory.c_str()));
    if (!dir) {
        return files;
    }
    while (dirent* entry = ::readdir(dir.get())) {
        std::string_view name(entry->d_name);
        if (!isStoreFileName(name)) {
            continue;
        }
        std::string path = directory + "/" + std::string(name);
        struct stat st {};
        // stat follows symlinks, so a link to a regular file is listed, while directories and
        // dangling links are not.
        if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            files.push_back(std::move(path));
        }
    }
    return files;
}

void forEachLineIn(std::string_view content, const std::function<void(std::string_view)>& onLine) {
    while (!content.empty()) {
        auto nl = content.find('\n');
        if (nl == std::string_view::npos) {
            onLine(content);
            return;
        }
        onLine(content.substr(0, nl));
        content.remove_prefix(nl + 1);
    }
}

bool forEachLine(const std::string& path, const std::function<void(std::string_view)>& onLine) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return false;
    }
    constexpr std::size_t kChunk = 1 << 20;
    std::string buffer;
    buffer.resize(kChunk);
    std::size_t filled = 0;
    for (;;) {
        // Keeps at least half a chunk free for each read. For example, a 600 KiB partial line in a
        // 1 MiB buffer leaves 424 KiB, so the buffer doubles to 2 MiB.
        if (buffer.size() - filled < kChunk / 2) {
            buffer.resize(buffer.size() * 2); // a line longer than the buffer: grow, never cut it
        }
        ssize_t n = ::read(fd.get(), buffer.data() + filled, buffer.size() - filled);
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            break;
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
        std::string_view data(buffer.data(), filled);
        auto lastNl = data.rfind('\n');
        if (lastNl == std::string_view::npos) {
            continue;
        }
        forEachLineIn(data.substr(0, lastNl + 1), onLine);
        std::size_t consumed = lastNl + 1;
        // Moves the partial line to the front. The resize restores the room the erase took.
        buffer.erase(0, consumed);
        filled -= consumed;
        buffer.resize(std::max(buffer.size(), kChunk));
    }
    if (filled > 0) {
        // Bytes after the last line feed, such as an append in flight, are passed as a final line.
        onLine(std::string_view(buffer.data(), filled));
    }
    return true;
}

bool forEachEvent(const std::string& path, const std::function<void(const EventView&)>& onEvent) {
    return forEachLine(path, [&](std::string_view line) {
        if (auto v = parseStoreLine(line)) {
            onEvent(*v);
        }
    });
}

} // namespace kp
