#include "core/SettingsAccess.h"

#include "PipeMessage.h"
#include "SettingsDocument.h"
#include "core/PipeClient.h"

#include <cerrno>
#include <fstream>
#include <iterator>

namespace kp {

SettingsAccess::SettingsAccess(std::string settingsPath, PipeClient& pipe)
    : settingsPath_(std::move(settingsPath)), pipe_(pipe) {}

std::optional<std::string> SettingsAccess::readSettings() const {
    std::ifstream in(settingsPath_, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        return std::nullopt;
    }
    return bytes;
}

std::optional<nlohmann::json> SettingsAccess::readDocument() const {
    auto bytes = readSettings();
    if (!bytes) {
        return std::nullopt;
    }
    auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

Outcome SettingsAccess::saveSettings(const nlohmann::json& document) {
    if (!writeSettingsDocument(settingsPath_, document)) {
        return Outcome::failure(QString::fromStdString(settingsPath_), errno);
    }
    setPipe(pipe_message::readCommand());
    return {};
}

void SettingsAccess::setPipe(const nlohmann::json& message) {
    pipe_.setPipe(message);
}

} // namespace kp
