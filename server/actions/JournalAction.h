#pragma once

#include "actions/JournalWriter.h"

#include <optional>
#include <string_view>

namespace kp {

// Writes the journal entry of a "setEvent" action. Used by the journal lane's one worker, so
// entries are written in the order of their events; no thread of its own is started.
class JournalAction {
public:
    explicit JournalAction(JournalWriter& writer) : writer_(writer) {}

    // The journal priority of an action's "Type": "Default" 5, "Information" 6, "Debug" 7, "Error" 3,
    // "Fault" 2, compared case-sensitively; no value for any other text.
    static std::optional<int> journalPriority(std::string_view type);

    // Writes `format` as the entry's message when `type` is one of the five; 0, or a negative errno.
    [[nodiscard]] int write(std::string_view type, std::string_view format);

private:
    JournalWriter& writer_;
};

} // namespace kp
