#include "SettingsDocument.h"

#include "Settings.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kp {

LoadedDocument loadSettingsDocument(const std::string& path) {
    LoadedDocument doc;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // Only a document that is surely absent means first start (which clears the store);
        // one that cannot be reached for any other reason reads as empty.
        UniqueFd probe(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        const int error = probe ? EIO : errno;
        if (error != ENOENT) {
            doc.state = LoadedDocument::State::Unreadable;
            doc.error = std::string("cannot be opened (") + std::strerror(error) + ")";
        }
        return doc;
    }
    std::ostringstream content;
    content << in.rdbuf();
    auto parsed = nlohmann::json::parse(content.str(), nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        doc.state = LoadedDocument::State::Unreadable;
        doc.error = content.str().empty() ? "is empty" : "is not a JSON object";
        return doc;
    }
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
    return d;
}

namespace {

bool writeFile(const std::string& path, const std::string& text, int flags) {
    UniqueFd fd(::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, 0666));
    if (!fd) {
        return false;
    }
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd.get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    return ::fsync(fd.get()) == 0 || errno == EINVAL;
}

} // namespace

bool writeSettingsDocument(const std::string& path, const nlohmann::json& document) {
    const std::string text = document.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    const std::string temporary = path + ".tmp";
    if (writeFile(temporary, text, O_CREAT | O_TRUNC)) {
        struct stat old {};
        if (::stat(path.c_str(), &old) == 0) {
            ::chmod(temporary.c_str(), old.st_mode & 07777);
        }
        if (::rename(temporary.c_str(), path.c_str()) == 0) {
            return true;
        }
        ::unlink(temporary.c_str());
    }
    // No right to create files here (a console user with a writable document): rewrite in place.
    return writeFile(path, text, O_CREAT | O_TRUNC);
}

} // namespace kp
