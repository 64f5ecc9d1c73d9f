#include "SettingsDocument.h"

#include "FileIo.h"
#include "Paths.h"
#include "Settings.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace kp {

namespace {

// What stands at a path instead of a regular file, as the rest of "it ...".
std::string describeKind(mode_t mode) {
    if (S_ISDIR(mode)) {
        return "is a directory";
    }
    if (S_ISFIFO(mode)) {
        return "is a named pipe";
    }
    if (S_ISSOCK(mode)) {
        return "is a socket";
    }
    if (S_ISCHR(mode) || S_ISBLK(mode)) {
        return "is a device";
    }
    return "is not a regular file";
}

LoadedDocument failed(LoadedDocument::State state, std::string error) {
    LoadedDocument doc;
    doc.state = state;
    doc.error = std::move(error);
    return doc;
}

// Why `path` could not be opened (`error` from open): only an empty place is Missing.
LoadedDocument classifyUnopened(const std::string& path, int error) {
    struct stat target {};
    if (::stat(path.c_str(), &target) == 0) {
        if (!S_ISREG(target.st_mode)) {
            return failed(LoadedDocument::State::NotAFile, describeKind(target.st_mode));
        }
        return failed(LoadedDocument::State::Unreadable,
                      std::string("cannot be opened (") + std::strerror(error) + ")");
    }
    const int statError = errno;
    struct stat link {};
    if (::lstat(path.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        return failed(LoadedDocument::State::NotAFile, "is a symbolic link to a file that does not exist");
    }
    if (error == ENOENT && statError == ENOENT) {
        return failed(LoadedDocument::State::Missing, "does not exist");
    }
    // A directory on the way that cannot be searched, for example: whether a document is there is
    // unknown, so this is no first start.
    return failed(LoadedDocument::State::Unreadable,
                  std::string("cannot be opened (") + std::strerror(error) + ")");
}

} // namespace

LoadedDocument loadSettingsDocument(const std::string& path) {
    // O_NONBLOCK: a named pipe in the document's place opens at once instead of waiting for a writer;
    // fstat then tells what was opened before anything is read from it.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
        return classifyUnopened(path, errno);
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) {
        return failed(LoadedDocument::State::Unreadable,
                      std::string("cannot be read (") + std::strerror(errno) + ")");
    }
    if (!S_ISREG(st.st_mode)) {
        return failed(LoadedDocument::State::NotAFile, describeKind(st.st_mode));
    }
    const std::string tooLarge = "is larger than " + std::to_string(kSettingsDocumentLimit >> 20) + " MiB";
    if (static_cast<std::uint64_t>(st.st_size) > kSettingsDocumentLimit) {
        return failed(LoadedDocument::State::Unreadable, tooLarge);
    }
    std::string content;
    content.resize(static_cast<std::size_t>(st.st_size) + 1);
    std::size_t filled = 0;
    for (;;) {
        if (filled == content.size()) {
            if (content.size() > kSettingsDocumentLimit) {
                return failed(LoadedDocument::State::Unreadable, tooLarge); // grew while being read
            }
            content.resize(std::min(content.size() * 2, kSettingsDocumentLimit + 1));
        }
        const ssize_t n = ::read(fd.get(), content.data() + filled, content.size() - filled);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return failed(LoadedDocument::State::Unreadable,
                          std::string("cannot be read (") + std::strerror(errno) + ")");
        }
        if (n == 0) {
            break;
        }
        filled += static_cast<std::size_t>(n);
    }
    content.resize(filled);
    auto parsed = nlohmann::json::parse(content, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return failed(LoadedDocument::State::Unreadable,
                      content.empty() ? "is empty" : "is not a JSON object");
    }
    LoadedDocument doc;
    doc.state = LoadedDocument::State::Ok;
    doc.object = std::move(parsed);
    return doc;
}

nlohmann::json defaultSettingsDocument() {
    nlohmann::json d = nlohmann::json::object();
    d["hostsDisplay"] = false;
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        d[kSeverityLevelKeys[i]] = kDefaultSeverityLevels[i];
        d[kRemovalKeys[i]] = 30;
        d[kRemovalUnitKeys[i]] = 2;
    }
    d["popupEvents"] = 0;
    d["actionsEmailPort"] = 25;
    d["actionsEmailTimeout"] = 1;
    d["actionsFormatSubject"] = kDefaultFormatSubject;
    d["actionsFormatBody"] = kDefaultFormatBody;
    d["inputTcp"] = true;
    d["inputTlsPort"] = kDefaultTlsPort;
    d["inputTlsCertificate"] = "";
    d["inputTlsKey"] = "";
    d["inputTlsCA"] = "";
    d["inputMaxConnections"] = kDefaultMaxConnections;
    return d;
}

namespace {

// Rewrites the file at `path` in place, creating it when missing.
bool writeInPlace(const std::string& path, std::string_view text) {
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, paths::kDataFileMode));
    if (!fd || writeAll(fd.get(), text) != 0) {
        return false;
    }
    return ::fsync(fd.get()) == 0 || errno == EINVAL;
}

} // namespace

bool writeSettingsDocument(const std::string& path, const nlohmann::json& document) {
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    if (replaceFileAtomically(path, text, {.marker = ".", .mode = paths::kDataFileMode}) == 0) {
        return true;
    }
    // No right to create files here (a console user with a writable document): rewrite in place.
    return writeInPlace(path, text);
}

} // namespace kp
