/*
 * Maps an action's Type text to a syslog priority by a linear search of a fixed five-entry table,
 * then writes through the shared JournalWriter.
 */
#include "actions/JournalAction.h"

#include <syslog.h>

#include <array>
#include <utility>

namespace kp {

std::optional<int> JournalAction::journalPriority(std::string_view type) {
    static constexpr std::array<std::pair<std::string_view, int>, 5> kTypes{{
        {"Default", LOG_NOTICE},
        {"Information", LOG_INFO},
        {"Debug", LOG_DEBUG},
        {"Error", LOG_ERR},
        {"Fault", LOG_CRIT},
    }};
    for (const auto& [name, priority] : kTypes) {
        if (name == type) {
            return priority;
        }
    }
    return std::nullopt;
}

int JournalAction::write(std::string_view type, std::string_view format) {
    const auto priority = journalPriority(type);
    // An unknown type, such as "error" in lower case, writes nothing and returns 0, which reads as
    // success.
    return priority ? writer_.write(*priority, format) : 0;
}

} // namespace kp
