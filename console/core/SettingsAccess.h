#pragma once

#include "core/Outcome.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace kp {

class PipeClient;

// The console's access to the settings document, shared by every page: read the whole document,
// write it whole and tell the server to reload it. Pages follow read-modify-write: they take the
// whole object, change their own keys and save the whole object, so every other key survives.
// Main thread only; owned by the AppDelegate.
class SettingsAccess {
public:
    SettingsAccess(std::string settingsPath, PipeClient& pipe);

    // The document's bytes, or nothing when the file cannot be opened.
    [[nodiscard]] std::optional<std::string> readSettings() const;
    // Why the document cannot be opened for reading: errno, or 0 when it can be or does not exist.
    [[nodiscard]] int readError() const;
    // The decoded document, or nothing when it is missing or does not decode into a JSON object;
    // readers then use their built-in defaults and a page saves from an empty working copy.
    [[nodiscard]] std::optional<nlohmann::json> readDocument() const;
    // Writes the whole document atomically, then sends "read". A failure says why (a refusal also
    // what the user can do about it) and sends nothing, since the server would read the old
    // document; with no data directory nothing is created.
    Outcome saveSettings(const nlohmann::json& document);
    // Sends one command message ("read", "email") to the server.
    void setPipe(const nlohmann::json& message);

    [[nodiscard]] const std::string& settingsPath() const { return settingsPath_; }

private:
    std::string settingsPath_;
    PipeClient& pipe_;
};

} // namespace kp
