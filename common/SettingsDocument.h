#pragma once

#include <nlohmann/json.hpp>

#include <string>

namespace kp {

// The settings document: one JSON object shared by server and console. Writers read the whole
// object, change their own keys and write the whole object back, so unknown keys survive.
struct LoadedDocument {
    enum class State { Missing, Unreadable, Ok };
    State state = State::Missing;
    nlohmann::json object = nlohmann::json::object(); // empty unless state is Ok
    std::string error;                                // why it is Unreadable
};

// Reads and decodes the document. A file that is empty or not a JSON object is Unreadable.
LoadedDocument loadSettingsDocument(const std::string& path);

// The 33-key document the server writes when none exists.
nlohmann::json defaultSettingsDocument();

// Writes the whole object: to a temporary file renamed over the old one when the directory allows
// it, otherwise in place. Returns false when nothing could be written.
[[nodiscard]] bool writeSettingsDocument(const std::string& path, const nlohmann::json& document);

} // namespace kp
