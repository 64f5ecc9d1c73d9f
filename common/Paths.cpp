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
    while (result.size() > 1 && result.back() == '/') {
        result.pop_back();
    }
    return result;
}

std::string settingsPath() { return dataDirectory() + "/" + kSettingsFileName; }

std::string pipePath() { return dataDirectory() + "/" + kPipeFileName; }

std::uint16_t syslogPort() {
    const char* text = std::getenv("KESTRELPOINT_PORT");
    if (text == nullptr) {
        return kDefaultSyslogPort;
    }
    std::string_view view(text);
    unsigned value = 0;
    auto [end, ec] = std::from_chars(view.data(), view.data() + view.size(), value);
    if (ec != std::errc{} || end != view.data() + view.size() || value == 0 || value > 65535) {
        return kDefaultSyslogPort;
    }
    return static_cast<std::uint16_t>(value);
}

} // namespace kp::paths
