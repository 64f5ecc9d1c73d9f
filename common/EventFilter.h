#pragma once

#include "FilterRecord.h"
#include "Settings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// The event as filters and action criteria see it: always the sender's dotted address.
struct MatchView {
    std::string_view senderAddress;
    std::string_view priority;
    std::string_view message;
};

// The address of strict dotted-decimal text ("a.b.c.d", each 0..255, first octet most significant);
// no value for anything else.
std::optional<std::uint32_t> netAddr(std::string_view dotted);

// True when `senderAddress` lies in the range from `ip` (the low end exactly as given, not masked) up
// to `ip` with every bit below the prefix set. `mask` is read as a leading decimal integer: no digits
// give 0 (every address from `ip` upwards), above 32 or negative give 32. An address that is not
// valid dotted decimal never matches.
bool isHostInclude(std::string_view senderAddress, std::string_view ip, std::string_view mask);

// Whole-text, case-insensitive wildcard match; a missing pattern matches nothing.
bool isExpressionInclude(std::string_view text, const std::optional<std::string>& pattern);

// The four criteria of a filter or an action (host, facility, severity, message), all required.
// A priority without "." ("Unknown") is both its own facility part and its own severity part.
bool isFilterMatch(const FilterRecord& record, const MatchView& event);

// True when the include and exclude lists of `settings` accept the event: included (empty list,
// or some include record matches) and not excluded (some exclude record matches).
bool isAccepted(const Settings& settings, const MatchView& event);

} // namespace kp
