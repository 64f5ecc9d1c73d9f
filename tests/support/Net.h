#pragma once

#include "UniqueFd.h"

#include <cstdint>
#include <string_view>

namespace kp::test {

// A UDP port on 0.0.0.0 that was free a moment ago (the kernel's choice of an ephemeral port).
std::uint16_t freeUdpPort();
// A port free a moment ago for UDP and for TCP alike, for a server that listens on both. (A port
// free for UDP alone may be a busy test's ephemeral TCP port.)
std::uint16_t freeSyslogPort();

// Sends datagrams to 127.0.0.1 from one socket.
class UdpSender {
public:
    explicit UdpSender(std::uint16_t port);
    UdpSender(const UdpSender&) = delete;
    UdpSender& operator=(const UdpSender&) = delete;
    ~UdpSender();
    // True when the datagram was handed to the kernel.
    bool send(std::string_view datagram);

private:
    int fd_ = -1;
    std::uint16_t port_;
};

// A TCP port on 127.0.0.1 that takes connections into its backlog and never says a word: a mail
// server, say, that holds up every session. port() is 0 when no port could be had.
class SilentTcpServer {
public:
    SilentTcpServer();
    [[nodiscard]] std::uint16_t port() const { return port_; }

private:
    UniqueFd fd_;
    std::uint16_t port_ = 0;
};

} // namespace kp::test
