#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>

namespace kp {

// Where both programs find the store, the settings document and the command pipe.
// KESTRELPOINT_DIR and KESTRELPOINT_PORT override the defaults (tests, unprivileged runs).
namespace paths {

inline constexpr const char* kDefaultDataDirectory = "/var/lib/kestrelpoint";
inline constexpr std::uint16_t kDefaultSyslogPort = 514;
inline constexpr const char* kSettingsFileName = "Kestrelpoint.ini";
inline constexpr const char* kPipeFileName = "Kestrelpoint.set";
inline constexpr const char* kServerProcessName = "KestrelpointSrv";
// Only the server's user and its group may use the data directory: everything in it is created
// with these modes whatever the umask, and the directory's setgid bit gives new files its group.
inline constexpr mode_t kDataFileMode = 0660;
inline constexpr mode_t kDataDirectoryMode = 02770;

std::string dataDirectory();
std::string settingsPath();
std::string pipePath();
// The UDP port of the receiver and of the console's test datagram.
std::uint16_t syslogPort();

// The port that KESTRELPOINT_PORT asks for, with what was wrong with it when it is not taken:
// `rejected` holds its text when it is set but not a decimal number from 1 to 65535 (the port is
// then the default); empty otherwise. An empty value counts as unset.
struct PortChoice {
    std::uint16_t port = kDefaultSyslogPort;
    std::string rejected;
};
PortChoice syslogPortChoice();

// A port number from 1 to 65535 written in decimal digits and nothing else, or none.
std::optional<std::uint16_t> parsePort(std::string_view text);

} // namespace paths
} // namespace kp
