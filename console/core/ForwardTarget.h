#pragma once

#include <QString>

namespace kp::forward_target {

// What is wrong with the target of a "forwardEvent" work, as the user typed it.
enum class Problem {
    None,
    Empty,      // nothing typed
    NoHost,     // ":514", "[]:514"
    BadHost,    // a scheme, a path, a space: not a host name or an address
    BadPort,    // not a number from 1 to 65535
    BadAddress, // an IPv6 address that is not one, or one with a port but without brackets
};

// Checks "host", "host:port", "[v6-address]", "[v6-address]:port" or a bare IPv6 address, as the
// server reads them; surrounding blanks are no part of the target.
[[nodiscard]] Problem check(const QString& target);

// The port a transport uses when the target names none: 514 for "udp" and "tcp", 6514 for "tls",
// 2514 for "relp".
[[nodiscard]] int defaultPort(const QString& transport);

} // namespace kp::forward_target
