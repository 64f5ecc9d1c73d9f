#pragma once

#include <sys/socket.h>

#include <span>
#include <string_view>

namespace kp {

// One syslog message as a transport received it: a datagram, or one frame of a TCP or TLS stream.
struct IncomingMessage {
    std::string_view bytes;
    const sockaddr* sender = nullptr; // the peer: AF_INET, or AF_INET6 (IPv4-mapped ones included)
    socklen_t senderLength = 0;
};

// Takes batches of received messages and turns them into events: decoded, filtered, stored,
// announced and handed to the actions, as one batch. A sink serves one thread; each transport's
// thread has its own.
class MessageSink {
public:
    virtual ~MessageSink() = default;
    virtual void take(std::span<const IncomingMessage> messages) = 0;
};

} // namespace kp
