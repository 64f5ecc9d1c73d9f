/*
 * Checks each descriptor systemd passed and files it under the receiver it serves. describe() asks
 * the kernel for family, type, protocol, listening state and bound port, and rejects non-sockets
 * and non-IP families; kindOf() turns the result into words for messages; sortPassedSockets()
 * applies the rules and closes every descriptor it refuses, so the returned slots hold the only
 * ones kept.
 */
#include "daemon/SystemdSockets.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace kp {
namespace {

// What describe() learns about a socket; port is set only for AF_INET and AF_INET6, the only
// families it lets through.
struct Described {
    int family = AF_UNSPEC;
    int type = 0;
    int protocol = 0;
    bool listening = false;
    std::uint16_t port = 0;
};

// What the socket is, or why it cannot be used at all.
std::optional<Described> describe(int fd, std::string& why) {
    // AF_UNSPEC, type 0 and listening -1 accept any socket; a negative result is a negated errno,
    // zero means not a socket.
    const int isSocket = sd_is_socket(fd, AF_UNSPEC, 0, -1);
    if (isSocket <= 0) {
        why = isSocket < 0 ? std::strerror(-isSocket) : "it is not a socket";
        return std::nullopt;
    }
    Described d;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    // One int-sized length serves all three options, since each of them yields an int.
    socklen_t size = sizeof(int);
    int listening = 0;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &d.type, &size) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &d.protocol, &size) != 0 ||
        ::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0) {
        why = std::strerror(errno);
        return std::nullopt;
    }
    d.family = address.ss_family;
    // SO_ACCEPTCONN is nonzero only on a socket that listen() was called on.
    d.listening = listening != 0;
    if (d.family == AF_INET) {
        d.port = ntohs(reinterpret_cast<const sockaddr_in*>(&address)->sin_port);
    } else if (d.family == AF_INET6) {
        d.port = ntohs(reinterpret_cast<const sockaddr_in6*>(&address)->sin6_port);
    } else {
        why = d.family == AF_UNIX
                  ? "it is a local (AF_UNIX) socket, not an IP one"
                  : "it is not an IPv4 or IPv6 socket (family " + std::to_string(d.family) + ")";
        return std::nullopt;
    }
    return d;
}

std::string kindOf(const Described& d) {
    // describe() lets only AF_INET and AF_INET6 through, so anything not IPv6 here is IPv4.
    const std::string family = d.family == AF_INET6 ? "IPv6 " : "IPv4 ";
    if (d.type == SOCK_DGRAM) {
        return family + "datagram socket on port " + std::to_string(d.port);
    }
    if (d.type == SOCK_STREAM) {
        return family + "stream socket on port " + std::to_string(d.port);
    }
    return family + "socket of type " + std::to_string(d.type) + " on port " + std::to_string(d.port);
}

} // namespace

PassedSockets sortPassedSockets(std::vector<UniqueFd> descriptors, std::uint16_t syslogPort,
                                std::optional<std::uint16_t> tlsPort, ErrorReporter& reporter) {
    PassedSockets sorted;
    for (UniqueFd& fd : descriptors) {
        // Reports with the descriptor's number, read before reset() closes it.
        auto refuse = [&](const std::string& what, const std::string& why) {
            std::string line = "Refusing " + what;
            line += " passed by systemd (descriptor " + std::to_string(fd.get()) + "): ";
            line += why;
            line += "; closing it";
            reporter.report("passed-socket", line);
            fd.reset();
        };
        std::string why;
        const auto d = describe(fd.get(), why);
        if (!d) {
            refuse("a descriptor", why);
            continue;
        }
        const std::string kind = "the " + kindOf(*d);
        // The first UDP socket wins and a second is refused; no listening check applies to
        // datagrams.
        if (d->type == SOCK_DGRAM && d->protocol == IPPROTO_UDP) {
            if (sorted.datagram) {
                refuse(kind, "the server takes one datagram socket, and has one already");
            } else {
                sorted.datagram = std::move(fd);
            }
            continue;
        }
        if (d->type != SOCK_STREAM || d->protocol != IPPROTO_TCP) {
            refuse(kind, "the server takes a UDP datagram socket (ListenDatagram=) or a listening TCP socket "
                         "(ListenStream=) only");
            continue;
        }
        if (!d->listening) {
            refuse(kind, "it does not listen (Accept=no and ListenStream= make one that does)");
            continue;
        }
        // The syslog port is tested first: with syslogPort 514 and tlsPort 6514, a listening
        // stream on 6514 fills tls and one on 8080 is refused; were both ports equal, the socket
        // would go to tcp.
        UniqueFd* slot = d->port == syslogPort            ? &sorted.tcp
                         : tlsPort && d->port == *tlsPort ? &sorted.tls
                                                          : nullptr;
        if (slot == nullptr) {
            refuse(kind, "syslog needs a datagram socket (ListenDatagram=), and a stream socket only on the "
                         "syslog port " +
                             std::to_string(syslogPort) +
                             (tlsPort ? " or the TLS port " + std::to_string(*tlsPort) : std::string()));
        } else if (*slot) {
            refuse(kind, "the server takes one stream socket per port, and has one already");
        } else {
            *slot = std::move(fd);
        }
    }
    return sorted;
}

PassedSockets takePassedSockets(std::uint16_t syslogPort, std::optional<std::uint16_t> tlsPort,
                                ErrorReporter& reporter) {
    // Passing 1 makes sd_listen_fds unset LISTEN_FDS and LISTEN_PID; it returns 0 when nothing was
    // passed, which leaves every slot empty.
    const int count = sd_listen_fds(1);
    if (count < 0) {
        reporter.report("passed-socket", std::string("Failed to take the sockets passed by systemd: ") +
                                             std::strerror(-count) + "; binding our own");
        return {};
    }
    std::vector<UniqueFd> descriptors;
    // The passed descriptors are numbered consecutively from SD_LISTEN_FDS_START; each UniqueFd
    // takes ownership of one.
    for (int fd = SD_LISTEN_FDS_START; fd < SD_LISTEN_FDS_START + count; ++fd) {
        // sd_listen_fds set close-on-exec: commands the server starts do not inherit them.
        descriptors.emplace_back(fd);
    }
    return sortPassedSockets(std::move(descriptors), syslogPort, tlsPort, reporter);
}

} // namespace kp
