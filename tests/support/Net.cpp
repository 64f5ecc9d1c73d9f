/*
 * Provides helpers for loopback network tests. The port finders bind port 0, let the kernel
 * choose, and report its pick before releasing it, so the port is free only at that moment.
 * UdpSender pushes datagrams at one local port. SilentTcpServer accepts TCP handshakes and never
 * reads.
 */
#include "Net.h"

#include "UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

namespace kp::test {

std::uint16_t freeUdpPort() {
    int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        throw std::runtime_error("no free UDP port");
    }
    ::close(fd);
    // The socket is already closed, so another process may take this port before the caller binds
    // it.
    return ntohs(address.sin_port);
}

std::uint16_t freeSyslogPort() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        // The zeroed address means any interface and port 0, so the kernel picks the port.
        const UniqueFd tcp(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        socklen_t length = sizeof address;
        if (::bind(tcp.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            ::getsockname(tcp.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            continue;
        }
        // The TCP socket stays bound while UDP tries the same port. If UDP is busy, the loop tries
        // a fresh kernel pick, up to 20 times in all.
        const UniqueFd udp(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        if (::bind(udp.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            return ntohs(address.sin_port);
        }
    }
    throw std::runtime_error("no port free for both UDP and TCP");
}

UdpSender::UdpSender(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)), port_(port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    target.sin_port = htons(port_);
    if (fd_ < 0 || ::connect(fd_, reinterpret_cast<sockaddr*>(&target), sizeof target) != 0) {
        throw std::runtime_error("cannot create UDP sender");
    }
}

UdpSender::~UdpSender() {
    ::close(fd_);
}

bool UdpSender::send(std::string_view datagram) {
    // A connected UDP socket reports an earlier ICMP "port unreachable" on a later send; retry once.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // A short send counts as a failure, the same as an error.
        if (::send(fd_, datagram.data(), datagram.size(), 0) == static_cast<ssize_t>(datagram.size())) {
            return true;
        }
    }
    return false;
}

SilentTcpServer::SilentTcpServer() : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The server never calls accept, so clients complete the handshake into a backlog of up to 64
    // and then hear nothing.
    const bool listening = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&address), length) == 0 &&
                           ::listen(fd_.get(), 64) == 0 &&
                           ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0;
    port_ = listening ? ntohs(address.sin_port) : 0;
}

} // namespace kp::test
