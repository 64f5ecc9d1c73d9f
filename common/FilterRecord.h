#pragma once

#include <nlohmann/json_fwd.hpp>

#include <optional>
#include <string>

namespace kp {

// One include or exclude filter as stored in the settings document; also the criteria of an action.
// A key that is absent (or not a string) is kept as no value: a missing pattern matches nothing.
// "Mask" may also be written as a JSON number; it is kept as its decimal text.
struct FilterRecord {
    std::optional<std::string> Name;
    std::optional<std::string> IP;
    std::optional<std::string> Mask;
    std::optional<std::string> Facility;
    std::optional<std::string> Severity;
    std::optional<std::string> Message;

    static FilterRecord fromJson(const nlohmann::json& object);
    bool operator==(const FilterRecord&) const = default;
};

} // namespace kp
