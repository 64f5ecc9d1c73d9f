#pragma once

#include <cstdint>
#include <string>

namespace kp {

// Where both programs find the store, the settings document and the command pipe.
// KESTRELPOINT_DIR and KESTRELPOINT_PORT override the defaults (tests, unprivileged runs).
namespace paths {

inline constexpr const char* kDefaultDataDirectory = "/Library/Kestrelpoint";
inline constexpr std::uint16_t kDefaultSyslogPort = 514;
inline constexpr const char* kSettingsFileName = "Kestrelpoint.ini";
inline constexpr const char* kPipeFileName = "Kestrelpoint.set";
inline constexpr const char* kServerProcessName = "KestrelpointSrv";

std::string dataDirectory();
std::string settingsPath();
std::string pipePath();
// The UDP port of the receiver and of the console's test datagram.
std::uint16_t syslogPort();

} // namespace paths
} // namespace kp
