#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kp {

// Syslog severity 0..7 as stored, plus Unknown for events without a usable priority.
enum class Severity : std::uint8_t {
    Emergency = 0,
    Alert,
    Critical,
    Error,
    Warning,
    Notice,
    Informational,
    Debug,
    Unknown
};

inline constexpr std::size_t kSeverityCount = 9; // the eight codes and Unknown

// Stored names, indexed by Severity ("Informational", not "Information").
inline constexpr std::array<std::string_view, kSeverityCount> kSeverityNames{
    "Emergency", "Alert", "Critical", "Error", "Warning", "Notice", "Informational", "Debug", "Unknown"};

// Stored facility names, codes 0..23, spelled exactly as the store keeps them
// (two "Security", two "Clock", and "Loacl1" for code 17).
inline constexpr std::array<std::string_view, 24> kFacilityNames{
    "Kernel", "User",   "Mail",     "System", "Security", "Internal", "Printer", "News",
    "UUCP",   "Clock",  "Security", "FTP",    "NTP",      "Audit",    "Alert",   "Clock",
    "Local0", "Loacl1", "Local2",   "Local3", "Local4",   "Local5",   "Local6",  "Local7"};

inline constexpr std::string_view kUnknownPriority = "Unknown";

constexpr std::string_view severityName(Severity s) {
    return kSeverityNames[static_cast<std::size_t>(s)];
}

// The priority text of a PRI value: "<facility>.<severity>", or "Unknown" when there is no PRI,
// the PRI is 0 or it is above 191 (no facility name). Returns a view of static storage.
std::string_view priorityText(std::optional<std::uint32_t> pri);

// The one severity lookup: the first of the eight stored severity names (in code order) that the
// priority text contains, case-sensitively; Unknown when none.
Severity severityOf(std::string_view priorityText);

// Splits a priority text at its first '.'; "Unknown" (no '.') gives "Unknown" for both parts.
struct PriorityParts {
    std::string_view facility;
    std::string_view severity;
};
PriorityParts splitPriority(std::string_view priorityText);

} // namespace kp
