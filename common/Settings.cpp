/*
 * Reads the settings document into a Settings snapshot without failing on its shape. Every key
 * goes through a json_read helper, which turns a missing key or a value of the wrong type into 0,
 * false, an empty text or no value. fromDocument reads the top-level keys and builds filter and
 * action records from arrays of objects. Only the input keys are handled differently: they keep
 * the Settings defaults unless the document holds a usable value.
 */
#include "Settings.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace kp {

namespace json_read {

namespace {
// A value that is not an object is treated like an object without the key, so every reader below
// accepts any JSON value.
const nlohmann::json* find(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) {
        return nullptr;
    }
    auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}
} // namespace

std::int64_t integer(const nlohmann::json& object, const char* key) {
    const auto* v = find(object, key);
    if (v == nullptr) {
        return 0;
    }
    if (v->is_number_integer()) {
        return v->get<std::int64_t>();
    }
    // Unsigned values above the int64 range clamp to its maximum: 18446744073709551615 reads as
    // 9223372036854775807.
    if (v->is_number_unsigned()) {
        auto u = v->get<std::uint64_t>();
        return u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? std::numeric_limits<std::int64_t>::max()
                   : static_cast<std::int64_t>(u);
    }
    if (v->is_number_float()) {
        double d = v->get<double>();
        // 9.2e18 lies just below 2^63, so the cast below stays in range. NaN, infinity and larger
        // magnitudes read as 0 instead of clamping. The cast truncates toward zero, so 2.9 reads
        // as 2 and -2.9 as -2.
        if (!std::isfinite(d) || std::fabs(d) >= 9.2e18) {
            return 0;
        }
        return static_cast<std::int64_t>(d);
    }
    // A boolean counts as a number here: true reads as 1.
    if (v->is_boolean()) {
        return v->get<bool>() ? 1 : 0;
    }
    return 0;
}

bool boolean(const nlohmann::json& object, const char* key) {
    const auto* v = find(object, key);
    if (v == nullptr) {
        return false;
    }
    if (v->is_boolean()) {
        return v->get<bool>();
    }
    // Any nonzero number is true, 0.5 included; a text such as "true" reads as false.
    if (v->is_number()) {
        return v->get<double>() != 0.0;
    }
    return false;
}

std::optional<std::string> optionalString(const nlohmann::json& object, const char* key) {
    const auto* v = find(object, key);
    if (v == nullptr || !v->is_string()) {
        return std::nullopt;
    }
    return v->get<std::string>();
}

std::string string(const nlohmann::json& object, const char* key) {
    return optionalString(object, key).value_or(std::string());
}

std::vector<std::string> strings(const nlohmann::json& object, const char* key) {
    std::vector<std::string> result;
    const auto* v = find(object, key);
    if (v == nullptr || !v->is_array()) {
        return result;
    }
    // Elements that are not texts are skipped, so ["a", 1, "b"] reads as {"a", "b"}.
    for (const auto& element : *v) {
        if (element.is_string()) {
            result.push_back(element.get<std::string>());
        }
    }
    return result;
}

} // namespace json_read

// "Mask" as the console writes it (a text) or as a hand-written document may (a number, "Mask": 24),
// in the text form the host range reads. A number written as 24.0 reads as 24 there too. "IP" has
// no such second form: no number is an unambiguous dotted address.
std::optional<std::string> json_read::maskText(const nlohmann::json& o) {
    if (!o.is_object()) {
        return std::nullopt;
    }
    const auto it = o.find("Mask");
    if (it == o.end()) {
        return std::nullopt;
    }
    if (it->is_string()) {
        return it->get<std::string>();
    }
    if (it->is_number()) {
        return it->dump();
    }
    return std::nullopt;
}

FilterRecord FilterRecord::fromJson(const nlohmann::json& o) {
    using json_read::optionalString;
    return FilterRecord{optionalString(o, "Name"),     optionalString(o, "IP"),
                        json_read::maskText(o),        optionalString(o, "Facility"),
                        optionalString(o, "Severity"), optionalString(o, "Message")};
}

// Each kind of work is set only when its key holds a non-empty object, so "runCommand": {} or
// "runCommand": "x" means no run command.
ActionRecord ActionRecord::fromJson(const nlohmann::json& o) {
    ActionRecord action;
    action.criteria = FilterRecord::fromJson(o);
    auto nonEmptyObject = [&](const char* key) -> const nlohmann::json* {
        if (!o.is_object()) {
            return nullptr;
        }
        auto it = o.find(key);
        return (it != o.end() && it->is_object() && !it->empty()) ? &*it : nullptr;
    };
    if (const auto* run = nonEmptyObject("runCommand")) {
        action.runCommand =
            RunCommandWork{json_read::optionalString(*run, "Command"), json_read::string(*run, "Arguments"),
                           json_read::string(*run, "Environment")};
    }
    if (const auto* mail = nonEmptyObject("sendEmail")) {
        SendEmailWork work;
        auto it = mail->find("Recipients");
        // A missing or non-array "Recipients" leaves work.Recipients at its default.
        if (it != mail->end() && it->is_array()) {
            work.Recipients = json_read::strings(*mail, "Recipients");
        }
        action.sendEmail = std::move(work);
    }
    if (const auto* event = nonEmptyObject("setEvent")) {
        action.setEvent =
            SetEventWork{json_read::optionalString(*event, "Type"), json_read::string(*event, "Format")};
    }
    if (const auto* forward = nonEmptyObject("forwardEvent")) {
        using json_read::string;
        action.forwardEvent = ForwardEventWork{string(*forward, "Target"),      string(*forward, "Transport"),
                                               string(*forward, "Format"),      string(*forward, "CA"),
                                               string(*forward, "Certificate"), string(*forward, "Key")};
    }
    return action;
}

Settings Settings::fromDocument(const nlohmann::json& d) {
    using namespace json_read;
    Settings s;
    s.bHostsDisplay = boolean(d, "hostsDisplay");
    s.dateFormat = string(d, "dateFormat");
    // The loop covers all nine severities, Unknown included, with the keys taken from the tables
    // in Settings.h by index.
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        s.iSeverity[i] = integer(d, kSeverityLevelKeys[i]);
        s.iRemoval[i] = integer(d, kRemovalKeys[i]);
        s.iRemovalUnits[i] = integer(d, kRemovalUnitKeys[i]);
    }
    // Builds a list from an array of objects. Elements that are not objects are skipped, so a
    // record's position in the list can differ from its index in the document. The record type is
    // taken from what `make` returns.
    auto records = [&](const char* key, auto make) {
        using Record = decltype(make(d));
        std::vector<Record> list;
        if (d.is_object()) {
            auto it = d.find(key);
            if (it != d.end() && it->is_array()) {
                for (const auto& element : *it) {
                    if (element.is_object()) {
                        list.push_back(make(element));
                    }
                }
            }
        }
        return list;
    };
    s.includeFiltersArray =
        records("includeFiltersArray", [](const nlohmann::json& e) { return FilterRecord::fromJson(e); });
    s.excludeFiltersArray =
        records("excludeFiltersArray", [](const nlohmann::json& e) { return FilterRecord::fromJson(e); });
    s.actionsArray =
        records("actionsArray", [](const nlohmann::json& e) { return ActionRecord::fromJson(e); });
    s.emailServer = string(d, "actionsEmailServer");
    s.iEmailPort = integer(d, "actionsEmailPort");
    s.iEmailTimeout = integer(d, "actionsEmailTimeout");
    s.emailSender = string(d, "actionsEmailSender");
    s.emailUsername = string(d, "actionsEmailUsername");
    s.emailPassword = string(d, "actionsEmailPassword");
    s.emailSecurity = string(d, "actionsEmailSecurity");
    s.formatSubject = string(d, "actionsFormatSubject");
    s.formatBody = string(d, "actionsFormatBody");
    s.iTextInterval = integer(d, "textInterval");
    s.iDatabaseInterval = integer(d, "databaseInterval");
    s.textLocationString = string(d, "textLocation");
    s.databaseLocationString = string(d, "databaseLocation");
    // Missing keys keep the defaults: "inputTcp" missing means TCP on.
    if (const auto* tcp = find(d, "inputTcp"); tcp != nullptr && (tcp->is_boolean() || tcp->is_number())) {
        s.bInputTcp = boolean(d, "inputTcp");
    }
    // integer gives 0 for a missing key, so a missing port, 0 or 70000 all keep kDefaultTlsPort.
    if (const auto port = integer(d, "inputTlsPort"); port >= 1 && port <= 65535) {
        s.iInputTlsPort = port;
    }
    s.inputTlsCertificate = string(d, "inputTlsCertificate");
    s.inputTlsKey = string(d, "inputTlsKey");
    s.inputTlsCA = string(d, "inputTlsCA");
    // Zero, negative or missing values keep kDefaultMaxConnections.
    if (const auto limit = integer(d, "inputMaxConnections"); limit >= 1) {
        s.iInputMaxConnections = limit;
    }
    // Zero, negative or missing values keep kDefaultForwardQueueMegabytes.
    if (const auto bound = integer(d, "forwardQueueMegabytes"); bound >= 1) {
        s.iForwardQueueMegabytes = bound;
    }
    return s;
}

} // namespace kp
