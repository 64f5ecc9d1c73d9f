#pragma once

#include "UniqueFd.h"
#include "daemon/ErrorReporter.h"

#include <cstdint>
#include <optional>
#include <vector>

namespace kp {

// The listening sockets systemd hands the server (socket activation), sorted by the receiver they
// belong to. Each is empty when systemd passed none for it; the server then binds its own.
struct PassedSockets {
    UniqueFd datagram; // UDP: the syslog receiver
    UniqueFd tcp;      // a listening stream socket on the syslog port
    UniqueFd tls;      // a listening stream socket on the TLS port
};

// Sorts `descriptors`: a datagram socket (UDP over IPv4 or IPv6) goes to the receiver; a listening
// TCP socket goes to TCP when bound to `syslogPort`, to TLS when bound to `tlsPort`. Anything else
// (not a socket, another family, a stream socket on another port, one that does not listen, a
// second socket of a kind) is refused with one line that says which and why, and closed.
PassedSockets sortPassedSockets(std::vector<UniqueFd> descriptors, std::uint16_t syslogPort,
                                std::optional<std::uint16_t> tlsPort, ErrorReporter& reporter);

// Takes the descriptors systemd passed to this process (LISTEN_FDS and LISTEN_PID; the variables
// are then unset, so commands the server starts do not take them for theirs) and sorts them as
// above. Called once, at start.
PassedSockets takePassedSockets(std::uint16_t syslogPort, std::optional<std::uint16_t> tlsPort,
                                ErrorReporter& reporter);

} // namespace kp
