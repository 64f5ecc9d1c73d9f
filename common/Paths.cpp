/*
 * Resolves the data directory, the files inside it and the syslog port from the environment,
 * falling back to the compiled defaults.
 */
#include "Paths.h"

#include <charconv>
#include <cstdlib>
#include <string_view>

namespace kp::paths {

std::string dataDirectory() {
    const char* dir = std::getenv("KESTRELPOINT_DIR");
    if (dir == nullptr || *dir == '\0') {
        return kDefaultDataDirectory;
    }
    std::string result(dir);
    // Trailing slashes go so that joins give "dir/file", but a lone "/" is kept: "/srv//" becomes
    // "/srv".
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

std::string settingsPath() {
    return dataDirectory() + "/" + kSettingsFileName;
}

std::string pipePath() {
    return dataDirectory() + "/" + kPipeFileName;
}

std::optional<std::uint16_t> parsePort(std::string_view text) {
    unsigned value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // from_chars into unsigned rejects a sign and leading blanks; "514x" fails the end check, and
    // "0" or "70000" the range check.
    if (text.empty() || ec != std::errc{} || end != text.data() + text.size() || value == 0 ||
        value > 65535) {
        return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

PortChoice syslogPortChoice() {
    PortChoice choice;
    const char* text = std::getenv("KESTRELPOINT_PORT");
    if (text == nullptr || *text == '\0') {
        return choice;
    }
    if (const auto port = parsePort(text)) {
        choice.port = *port;
    } else {
        choice.rejected = text;
    }
    return choice;
}

std::uint16_t syslogPort() {
    return syslogPortChoice().port;
}

} // namespace kp::paths
