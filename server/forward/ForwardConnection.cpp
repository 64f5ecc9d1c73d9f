/*
 * Names a forward target as a key string and picks the connection class for its transport; TCP and
 * TLS share one stream class.
 */
#include "forward/ForwardConnection.h"

#include "forward/RelpForwardConnection.h"
#include "forward/StreamForwardConnection.h"
#include "forward/UdpForwardConnection.h"

namespace kp {

std::string ForwardTarget::key() const {
    std::string scheme;
    switch (transport) {
    case Transport::Udp:
        scheme = "udp";
        break;
    case Transport::Tcp:
        scheme = "tcp";
        break;
    case Transport::Tls:
        scheme = "tls";
        break;
    case Transport::Relp:
        // The same host and port in clear and over TLS are two targets, never one queue.
        scheme = caFile.empty() ? "relp" : "relp+tls";
        break;
    }
    const bool ipv6 = host.find(':') != std::string::npos;
    return scheme + "://" + (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

std::unique_ptr<ForwardConnection> ForwardConnection::create(const ForwardTarget& target,
                                                             const StopSignal& stop, int timeoutMs) {
    switch (target.transport) {
    case ForwardTarget::Transport::Udp:
        return std::make_unique<UdpForwardConnection>(target, stop, timeoutMs);
    case ForwardTarget::Transport::Tcp:
    case ForwardTarget::Transport::Tls:
        return std::make_unique<StreamForwardConnection>(target, stop, timeoutMs);
    case ForwardTarget::Transport::Relp:
        return std::make_unique<RelpForwardConnection>(target, stop, timeoutMs);
    }
    // Reached only when transport holds a value outside the four enumerators.
    return nullptr;
}

} // namespace kp
