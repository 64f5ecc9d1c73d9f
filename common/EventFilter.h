#pragma once

#include "FilterRecord.h"
#include "Settings.h"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// The event as filters and action criteria see it: always the sender's address, never a name.
struct MatchView {
    std::string_view senderAddress; // dotted IPv4 text, or IPv6 text (an IPv4-mapped one as dotted)
    std::string_view priority;
    std::string_view message;
};

// The address of strict dotted-decimal text ("a.b.c.d", each 0..255, first octet most significant);
// no value for anything else.
std::optional<std::uint32_t> netAddr(std::string_view dotted);

// The 16 bytes, most significant first, of IPv6 text in any of its standard forms ("2001:db8::1",
// "::ffff:192.0.2.1"; no zone, no brackets); no value for anything else.
std::optional<std::array<std::uint8_t, 16>> netAddr6(std::string_view text);

// True when `senderAddress` lies in the range from `ip` (the low end exactly as given, not masked) up
// to `ip` with every bit below the prefix set. `mask` is read as a leading decimal integer: no digits
// give 0 (every address from `ip` upwards), above the family's bits (32 for IPv4, 128 for IPv6) or
// negative give its bits. Sender and `ip` are both dotted IPv4 or both IPv6 text: an address of one
// family never matches a range of the other, with one exception: 0.0.0.0 with prefix 0, which the
// console's "Any host" writes, matches every sender. Anything else never matches.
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
