#pragma once

#include "forward/ForwardConnection.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// The PRI of a forwarded event that had none (or one past 191, which no syslog message can carry):
// 13, user.notice, what a sender without a PRI means by RFC 3164's reading.
inline constexpr std::uint32_t kDefaultForwardPri = 13;

// The SD-ID of the element that names this collector in an RFC 5424 message. 32473 is the private
// enterprise number set aside for documentation (RFC 5612); a site that wants its own changes it here.
inline constexpr std::string_view kCollectorSdId = "kestrelpoint@32473";

// An accepted event as it is forwarded.
struct ForwardedEvent {
    std::optional<std::uint32_t> pri; // as received; none when the message had no PRI
    std::string_view host;            // as stored: the looked-up name or the address
    double instant = 0;               // reception, seconds since 1970
    std::string_view message;         // as stored
};

// Appends one syslog message, without framing, to `out`:
//   RFC 5424: <PRI>1 TIMESTAMP HOSTNAME - - - [kestrelpoint@32473 collector="COLLECTOR"] MSG
//             TIMESTAMP the reception in local time, microseconds and the offset
//             ("2026-12-13T14:05:09.250000+01:00"); APP-NAME, PROCID and MSGID are NILVALUE, since the
//             stored message keeps them only as part of its text.
//   RFC 3164: <PRI>Mmm dd hh:mm:ss HOSTNAME MSG, the reception in local time.
// HOSTNAME is the stored host with every byte that is not printable ASCII or is a space made '_' (so
// that it stays one field), cut at 255 bytes, "-" when empty.
void appendForwardMessage(ForwardTarget::Format format, const ForwardedEvent& event,
                          std::string_view collector, std::string& out);

// An SD-PARAM value with '"', '\' and ']' escaped by a backslash (RFC 5424, 6.3.3).
[[nodiscard]] std::string escapeSdParamValue(std::string_view value);

} // namespace kp
