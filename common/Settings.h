#pragma once

#include "ActionRecord.h"
#include "FilterRecord.h"
#include "Severity.h"

#include <nlohmann/json_fwd.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kp {

// Settings keys indexed by Severity (Emergency..Debug, Unknown). The document spells
// "Alerting" and "Information" although the stored severity names are "Alert" and "Informational".
inline constexpr std::array<const char*, kSeverityCount> kSeverityLevelKeys{
    "severityEmergency", "severityAlerting",    "severityCritical", "severityError",  "severityWarning",
    "severityNotice",    "severityInformation", "severityDebug",    "severityUnknown"};
inline constexpr std::array<const char*, kSeverityCount> kRemovalKeys{
    "removalEmergency", "removalAlerting",    "removalCritical", "removalError",  "removalWarning",
    "removalNotice",    "removalInformation", "removalDebug",    "removalUnknown"};
inline constexpr std::array<const char*, kSeverityCount> kRemovalUnitKeys{
    "removalEmergencyUnits",   "removalAlertingUnits", "removalCriticalUnits",
    "removalErrorUnits",       "removalWarningUnits",  "removalNoticeUnits",
    "removalInformationUnits", "removalDebugUnits",    "removalUnknownUnits"};

// First-start severity levels: Emergency, Alert, Critical severe; Error, Warning, Notice moderate.
inline constexpr std::array<std::int64_t, kSeverityCount> kDefaultSeverityLevels{2, 2, 2, 1, 1, 1, 0, 0, 0};

// TCP and TLS input: the defaults a document without these keys gets.
inline constexpr std::int64_t kDefaultTlsPort = 6514;
inline constexpr std::int64_t kDefaultMaxConnections = 1000;
inline constexpr std::int64_t kDefaultForwardQueueMegabytes = 1024; // "forwardQueueMegabytes"

inline constexpr const char* kDefaultFormatSubject = "$message";
inline constexpr const char* kDefaultFormatBody =
    "Date: $date\r\nPriority: $priority\r\nHost: $host\r\nMessage: $message\r\n";

// The server's reading of the settings document: an immutable snapshot, replaced whole on reload.
// A key missing from the document reads as 0, false, empty or no value, except the input keys,
// which read as their defaults (TCP on), so that older documents keep their behaviour.
struct Settings {
    bool bHostsDisplay = false;
    std::string dateFormat;
    std::array<std::int64_t, kSeverityCount> iSeverity{};     // severity levels, by Severity
    std::array<std::int64_t, kSeverityCount> iRemoval{};      // removal ages, by Severity
    std::array<std::int64_t, kSeverityCount> iRemovalUnits{}; // 0 minutes, 1 hours, 2 days
    std::vector<FilterRecord> includeFiltersArray;
    std::vector<FilterRecord> excludeFiltersArray;
    std::vector<ActionRecord> actionsArray;
    std::string emailServer;
    std::int64_t iEmailPort = 0;
    std::int64_t iEmailTimeout = 0;
    std::string emailSender;
    std::string emailUsername;
    std::string emailPassword;
    std::string emailSecurity;
    std::string formatSubject;
    std::string formatBody;
    std::int64_t iTextInterval = 0;
    std::int64_t iDatabaseInterval = 0;
    std::string textLocationString;
    std::string databaseLocationString;
    bool bInputTcp = true;                        // TCP on the syslog port
    std::int64_t iInputTlsPort = kDefaultTlsPort; // 1 to 65535; another value reads as the default
    std::string inputTlsCertificate;              // TLS is off while certificate or key is empty
    std::string inputTlsKey;
    std::string inputTlsCA; // when set, clients must show a certificate it signed
    std::int64_t iInputMaxConnections = kDefaultMaxConnections; // TCP and TLS together; at least 1
    // The bound of each forwarding target's queue on disk; past it the oldest events are dropped.
    std::int64_t iForwardQueueMegabytes = kDefaultForwardQueueMegabytes; // at least 1

    static Settings fromDocument(const nlohmann::json& document);
    bool operator==(const Settings&) const = default;
};

// Lenient readers of one key of a JSON object: the wrong type or a missing key gives the empty value.
namespace json_read {
std::int64_t integer(const nlohmann::json& object, const char* key);
bool boolean(const nlohmann::json& object, const char* key);
std::string string(const nlohmann::json& object, const char* key);
std::optional<std::string> optionalString(const nlohmann::json& object, const char* key);
std::vector<std::string> strings(const nlohmann::json& object, const char* key);
// A record's "Mask": a text, or a number as a hand-written document may give it ("Mask": 24).
std::optional<std::string> maskText(const nlohmann::json& record);
} // namespace json_read

} // namespace kp
