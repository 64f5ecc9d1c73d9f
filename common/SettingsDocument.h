#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <string>

namespace kp {

// Far beyond any real document (a few KiB, a few hundred KiB with many filters and actions).
inline constexpr std::size_t kSettingsDocumentLimit = 16u << 20;

// The settings document: one JSON object shared by server and console. Writers read the whole
// object, change their own keys and write the whole object back, so unknown keys survive.
struct LoadedDocument {
    enum class State {
        Missing,    // nothing at all at the path: the only state that means a first start
        NotAFile,   // something else is there: a dangling symbolic link, a directory, a named pipe, ...
        Unreadable, // a file that cannot be read, is too large, is empty or is not a JSON object
        Ok,
    };
    State state = State::Missing;
    nlohmann::json object = nlohmann::json::object(); // empty unless state is Ok
    std::string error;                                // what is wrong, as "it <error>", unless Ok
};

// Reads and decodes the document. Never blocks on what stands in the document's place (a named
// pipe is reported, not opened for a blocking read) and reads at most kSettingsDocumentLimit bytes.
LoadedDocument loadSettingsDocument(const std::string& path);

// The 39-key document the server writes when none exists.
nlohmann::json defaultSettingsDocument();

// Writes the whole object: to a temporary file renamed over the old one when the directory allows
// it, otherwise in place. Returns false when nothing could be written.
[[nodiscard]] bool writeSettingsDocument(const std::string& path, const nlohmann::json& document);

} // namespace kp
