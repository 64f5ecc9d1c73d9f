/*
 * Decides whether a syslog event passes the include and exclude filters by checking each record's
 * host range, facility, severity and message. Addresses are parsed strictly as dotted IPv4 or as
 * IPv6 through inet_pton, and a range runs from the stored IP up to that IP with every bit below
 * the prefix set. isAccepted combines the verdicts of isFilterMatch, which tests the host first
 * and the wildcard patterns only when the host is in range.
 */
#include "EventFilter.h"

#include "Severity.h"
#include "Wildcard.h"

#include <arpa/inet.h>

#include <algorithm>

namespace kp {
namespace {

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// The prefix length of a "Mask" value, already clamped to 0..`bits`.
unsigned prefixLength(std::string_view mask, unsigned bits) {
    std::size_t i = 0;
    while (i < mask.size() && (mask[i] == ' ' || mask[i] == '\t' || mask[i] == '\n')) {
        ++i;
    }
    bool negative = false;
    if (i < mask.size() && (mask[i] == '-' || mask[i] == '+')) {
        negative = mask[i] == '-';
        ++i;
    }
    std::uint64_t value = 0;
    for (; i < mask.size() && isDigit(mask[i]); ++i) {
        // The value is capped at 1000 while digits are read, so a long run of digits cannot
        // overflow; a capped value exceeds every family's bits and becomes `bits`. A sign with no
        // digits, or "-0", gives 0.
        value = std::min<std::uint64_t>(value * 10 + static_cast<unsigned>(mask[i] - '0'), 1000);
    }
    if (value == 0) {
        return 0;
    }
    return (negative || value > bits) ? bits : static_cast<unsigned>(value);
}

// The range's low end is the IP as stored; its high end has every bit below the prefix set.
bool inRange6(const std::array<std::uint8_t, 16>& sender, const std::array<std::uint8_t, 16>& low,
              unsigned prefix) {
    std::array<std::uint8_t, 16> high = low;
    for (unsigned i = 0; i < 16; ++i) {
        // For prefix 20, bytes 0 and 1 keep all 8 bits (nothing set), byte 2 keeps 4 and gets
        // 0x0F, and every later byte gets 0xFF.
        const unsigned kept = prefix > 8 * i ? std::min(prefix - 8 * i, 8u) : 0u;
        high[i] |= static_cast<std::uint8_t>(0xFFu >> kept);
    }
    return low <= sender && sender <= high; // bytewise, most significant first
}

} // namespace

std::optional<std::uint32_t> netAddr(std::string_view dotted) {
    std::uint32_t address = 0;
    std::size_t i = 0;
    for (int octet = 0; octet < 4; ++octet) {
        if (octet > 0) {
            if (i >= dotted.size() || dotted[i] != '.') {
                return std::nullopt;
            }
            ++i;
        }
        std::uint32_t value = 0;
        std::size_t digits = 0;
        // The loop stops after four digits so that "0001" is rejected below rather than read as 1;
        // leading zeros within three digits, as in "010", are read as decimal.
        for (; i < dotted.size() && isDigit(dotted[i]) && digits < 4; ++i, ++digits) {
            value = value * 10 + static_cast<std::uint32_t>(dotted[i] - '0');
        }
        if (digits == 0 || digits > 3 || value > 255) {
            return std::nullopt;
        }
        address = (address << 8) | value;
    }
    if (i != dotted.size()) {
        return std::nullopt;
    }
    return address;
}

std::optional<std::array<std::uint8_t, 16>> netAddr6(std::string_view text) {
    // inet_pton wants a terminated string; the longest form fits in INET6_ADDRSTRLEN.
    char terminated[INET6_ADDRSTRLEN];
    // Text holding a NUL is refused, since inet_pton would read only up to it and could accept a
    // prefix of the text.
    if (text.size() >= sizeof terminated || text.find('\0') != std::string_view::npos) {
        return std::nullopt;
    }
    std::copy(text.begin(), text.end(), terminated);
    terminated[text.size()] = '\0';
    std::array<std::uint8_t, 16> address{};
    if (::inet_pton(AF_INET6, terminated, address.data()) != 1) {
        return std::nullopt;
    }
    return address;
}

bool isHostInclude(std::string_view senderAddress, std::string_view ip, std::string_view mask) {
    const auto sender = netAddr(senderAddress);
    const auto low = netAddr(ip);
    if (!low) {
        // A `ip` that is not dotted IPv4 sends both sides through IPv6 parsing, so a dotted IPv4
        // sender never matches an IPv6 range.
        const auto sender6 = netAddr6(senderAddress);
        const auto low6 = netAddr6(ip);
        return sender6 && low6 && inRange6(*sender6, *low6, prefixLength(mask, 128));
    }
    if (!sender) {
        // "Any host" covers every sender, IPv6 ones too.
        return *low == 0 && prefixLength(mask, 32) == 0 && netAddr6(senderAddress).has_value();
    }
    const unsigned prefix = prefixLength(mask, 32);
    // Prefix 0 is handled apart because shifting a 32-bit value by 32 is undefined; prefix 24
    // gives the netmask 0xFFFFFF00.
    const std::uint32_t netmask = prefix == 0 ? 0u : ~std::uint32_t{0} << (32 - prefix);
    // The low end stays as stored: 192.168.1.77/24 covers .77 to .255 only.
    const std::uint32_t high = *low | ~netmask;
    return *low <= *sender && *sender <= high;
}

bool isExpressionInclude(std::string_view text, const std::optional<std::string>& pattern) {
    return pattern && wildcardMatch(text, *pattern);
}

bool isFilterMatch(const FilterRecord& record, const MatchView& event) {
    // A record without IP never matches, whatever its other criteria; a missing Mask reads as
    // prefix 0.
    if (!record.IP || !isHostInclude(event.senderAddress, *record.IP, record.Mask.value_or(""))) {
        return false;
    }
    const PriorityParts parts = splitPriority(event.priority);
    return isExpressionInclude(parts.facility, record.Facility) &&
           isExpressionInclude(parts.severity, record.Severity) &&
           isExpressionInclude(event.message, record.Message);
}

bool isAccepted(const Settings& settings, const MatchView& event) {
    auto matches = [&](const FilterRecord& record) { return isFilterMatch(record, event); };
    const auto& include = settings.includeFiltersArray;
    const auto& exclude = settings.excludeFiltersArray;
    // An empty include list accepts every event before the exclude list is consulted, and an event
    // matching records in both lists is excluded.
    const bool included = include.empty() || std::any_of(include.begin(), include.end(), matches);
    return included && std::none_of(exclude.begin(), exclude.end(), matches);
}

} // namespace kp
