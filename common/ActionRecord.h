#pragma once

#include "FilterRecord.h"

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kp {

// The "runCommand" work of an action. Present only when the stored dictionary is non-empty.
struct RunCommandWork {
    std::optional<std::string> Command;
    std::string Arguments;
    std::string Environment;
    bool operator==(const RunCommandWork&) const = default;
};

// The "sendEmail" work of an action. Present only when the stored dictionary is non-empty.
struct SendEmailWork {
    std::optional<std::vector<std::string>> Recipients;
    bool operator==(const SendEmailWork&) const = default;
};

// The "setEvent" work of an action. Present only when the stored dictionary is non-empty.
struct SetEventWork {
    std::optional<std::string> Type;
    std::string Format;
    bool operator==(const SetEventWork&) const = default;
};

// The "forwardEvent" work of an action: the event goes on, as syslog, to a central collector.
// Present only when the stored dictionary is non-empty.
struct ForwardEventWork {
    std::string Target;      // "host:port", "[v6-address]:port"; the transport's port when none is given
    std::string Transport;   // "udp", "tcp", "tls" or "relp"; another text reads as "tcp"
    std::string Format;      // "rfc5424" or "rfc3164"; another text reads as "rfc5424"
    std::string CA;          // trust for "tls", and for "relp", which then runs over TLS
    std::string Certificate; // optional client certificate and its key
    std::string Key;
    bool operator==(const ForwardEventWork&) const = default;
};

// One action as stored in the settings document: four criteria and up to four kinds of work.
struct ActionRecord {
    FilterRecord criteria; // "Name", "IP", "Mask", "Facility", "Severity", "Message"
    std::optional<RunCommandWork> runCommand;
    std::optional<SendEmailWork> sendEmail;
    std::optional<SetEventWork> setEvent;
    std::optional<ForwardEventWork> forwardEvent;

    static ActionRecord fromJson(const nlohmann::json& object);
    bool operator==(const ActionRecord&) const = default;
};

} // namespace kp
