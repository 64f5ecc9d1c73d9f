/*
 * Reads the settings document at settingsPath_ as bytes or decoded JSON, and writes it whole.
 * After each successful write it sends the server a "read" command through the PipeClient. On a
 * failed write, the advice helpers add what the user can do.
 */
#include "core/SettingsAccess.h"

#include "PipeMessage.h"
#include "SettingsDocument.h"
#include "UniqueFd.h"
#include "core/AccessAdvice.h"
#include "core/PipeClient.h"

#include <fcntl.h>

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

int SettingsAccess::readError() const {
    // O_NONBLOCK keeps the open from blocking on something like a FIFO at the path. A missing file
    // counts as 0 because readers then fall back to their defaults.
    const UniqueFd fd(::open(settingsPath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    return fd || errno == ENOENT ? 0 : errno;
}

std::optional<nlohmann::json> SettingsAccess::readDocument() const {
    auto bytes = readSettings();
    if (!bytes) {
        return std::nullopt;
    }
    // Parsing without exceptions marks bad JSON as discarded. A valid document that is not an
    // object, such as an array, is rejected as well.
    auto parsed = nlohmann::json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    if (parsed.is_discarded() || !parsed.is_object()) {
        return std::nullopt;
    }
    return parsed;
}

Outcome SettingsAccess::saveSettings(const nlohmann::json& document) {
    if (!writeSettingsDocument(settingsPath_, document)) {
        // errno is saved at once because the calls that follow may change it.
        const int error = errno;
        const Outcome failed = Outcome::failure(QString::fromStdString(settingsPath_), error);
        const auto slash = settingsPath_.rfind('/');
        // The advice is about the containing directory: "/data/settings.json" gives "/data", and a
        // bare file name gives ".".
        const std::string directory = slash == std::string::npos ? "." : settingsPath_.substr(0, slash);
        const QString advice = refusalAdvice(AccessFacts::of(directory), settingsPath_, error);
        return advice.isEmpty() ? failed
                                : Outcome::failure(failed.reason() + QStringLiteral("\n\n") + advice);
    }
    // Sent only after the write succeeded, so the server never reloads an old document.
    setPipe(pipe_message::readCommand());
    return {};
}

void SettingsAccess::setPipe(const nlohmann::json& message) {
    pipe_.setPipe(message);
}

} // namespace kp
