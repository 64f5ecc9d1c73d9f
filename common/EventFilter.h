#pragma once

#include "FilterRecord.h"
#include "Settings.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kp {

// The event as filters and action criteria see it: always the sender's dotted address.
struct MatchView {
    std::string_view senderAddress;
    std::string_view priority;
    std::string_view message;
};

// True when the include and exclude lists of `settings` accept the event.
bool isAccepted(const Settings& settings, const MatchView& event);

} // namespace kp
