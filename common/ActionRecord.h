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

// One action as stored in the settings document: four criteria and up to three kinds of work.
struct ActionRecord {
    FilterRecord criteria; // "Name", "IP", "Mask", "Facility", "Severity", "Message"
    std::optional<RunCommandWork> runCommand;
    std::optional<SendEmailWork> sendEmail;
    std::optional<SetEventWork> setEvent;

    static ActionRecord fromJson(const nlohmann::json& object);
    bool operator==(const ActionRecord&) const = default;
};

} // namespace kp
