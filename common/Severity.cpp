/*
 * Turns syslog PRI values into the stored "<facility>.<severity>" texts and reads severities back
 * from such texts. The texts come from a table built once on first use and kept for the life of
 * the process. priorityText returns views into that table, so those views stay valid.
 */
#include "Severity.h"

#include <string>

namespace kp {
namespace {

constexpr std::uint32_t kMaxPri = 191;

// All 192 priority texts, built once, so the receiver never formats or allocates per datagram.
const std::array<std::string, kMaxPri + 1>& priorityTable() {
    static const auto table = [] {
        std::array<std::string, kMaxPri + 1> t;
        t[0] = std::string(kUnknownPriority);
        for (std::uint32_t pri = 1; pri <= kMaxPri; ++pri) {
            // The facility is pri / 8 and the severity pri % 8: 13 gives "User.Notice", and 191
            // gives "Local7.Debug".
            t[pri] = std::string(kFacilityNames[pri / 8]) + "." + std::string(kSeverityNames[pri % 8]);
        }
        return t;
    }();
    return table;
}

} // namespace

std::string_view priorityText(std::optional<std::uint32_t> pri) {
    if (!pri || *pri == 0 || *pri > kMaxPri) {
        return kUnknownPriority;
    }
    return priorityTable()[*pri];
}

// The loop checks only the eight codes, so a text that matches none of them, "Unknown" among them,
// falls through to Unknown.
Severity severityOf(std::string_view text) {
    for (std::size_t i = 0; i < 8; ++i) {
        if (text.find(kSeverityNames[i]) != std::string_view::npos) {
            return static_cast<Severity>(i);
        }
    }
    return Severity::Unknown;
}

PriorityParts splitPriority(std::string_view text) {
    auto dot = text.find('.');
    if (dot == std::string_view::npos) {
        return {text, text};
    }
    return {text.substr(0, dot), text.substr(dot + 1)};
}

} // namespace kp
