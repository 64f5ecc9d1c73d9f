/*
 * Checks, case by case from a table, that sortPassedSockets gives each passed descriptor to the
 * role that fits it and refuses and closes the rest. A datagram socket goes to the datagram role,
 * a listening stream on the syslog port to tcp, and one on the TLS port to tls. Each case makes
 * real loopback sockets or a pipe with make, reads the first socket's kernel-chosen port with
 * portOf, and derives both server ports from it so that the first socket sits on the port the case
 * names. After sorting, the test checks each role's descriptor number, which numbers are still
 * open, and the single "Refusing ..." line.
 */
#include "CaseName.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SystemdSockets.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kp {
namespace {

// The descriptors a case can pass; each one is built by its own branch of make.
enum class Kind { Udp4, Udp6, TcpListening, TcpNotListening, UnixDatagram, Pipe };

// A socket of `kind` bound to a port of the kernel's choice on loopback (or a pipe).
UniqueFd make(Kind kind) {
    if (kind == Kind::Pipe) {
        int ends[2];
        // The write end is closed at once, so what is passed is the read end, a descriptor that is
        // not a socket.
        if (::pipe2(ends, O_CLOEXEC) != 0) {
            return {};
        }
        ::close(ends[1]);
        return UniqueFd(ends[0]);
    }
    if (kind == Kind::UnixDatagram) {
        // Left unbound: it only has to be a socket whose family is not an IP one.
        return UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    }
    const bool stream = kind == Kind::TcpListening || kind == Kind::TcpNotListening;
    const int family = kind == Kind::Udp6 ? AF_INET6 : AF_INET;
    UniqueFd fd(::socket(family, (stream ? SOCK_STREAM : SOCK_DGRAM) | SOCK_CLOEXEC, 0));
    // The port stays zero, so bind lets the kernel choose a free one, and portOf reads it back
    // afterwards.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof *in;
    }
    // Any failure gives an empty UniqueFd, which the test's valid() assertion stops on.
    // TcpNotListening is bound but never listens, so the sorter sees a stream socket that does not
    // listen.
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        (kind == Kind::TcpListening && ::listen(fd.get(), 4) != 0)) {
        return {};
    }
    return fd;
}

// Returns 0 when getsockname fails, and reads the port from whichever address family the kernel
// reports.
std::uint16_t portOf(int fd) {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return address.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port)
                                         : ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

enum class Port { Other, Syslog, Tls }; // what the first socket's port is to the server

struct SortCase {
    const char* name;
    std::vector<Kind> sockets;
    // Decides whether the syslog port or the TLS port equals the first socket's port, or neither.
    Port firstPortIs;
    // Which passed socket each role gets (index into `sockets`), -1 for none.
    int datagram = -1;
    int tcp = -1;
    int tls = -1;
    // The case's second to fourth numbers fill datagram, tcp and tls in that order. For example,
    // {TcpListening, Udp4} with 1 and 0 expects the UDP socket at index 1 as datagram and the
    // stream at index 0 as tcp.
    const char* refusal = nullptr; // a part of the one line about the refused socket, if any
};

class SortPassedSockets : public ::testing::TestWithParam<SortCase> {};

TEST_P(SortPassedSockets, EachSocketGoesToItsReceiverAndAnythingElseIsRefusedAndClosed) {
    const SortCase& c = GetParam();
    std::vector<UniqueFd> passed;
    std::vector<int> numbers;
    for (const Kind kind : c.sockets) {
        passed.push_back(make(kind));
        ASSERT_TRUE(passed.back().valid());
        // The raw numbers are kept because passed is moved into the sorter. They let the test
        // compare identities and probe afterwards which descriptors are still open.
        numbers.push_back(passed.back().get());
    }
    const std::uint16_t first = portOf(numbers.front());
    const std::uint16_t syslogPort =
        c.firstPortIs == Port::Syslog ? first : static_cast<std::uint16_t>(first + 1);
    const std::uint16_t tlsPort = c.firstPortIs == Port::Tls ? first : static_cast<std::uint16_t>(first + 2);
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(60), [&](const std::string& line) { lines.push_back(line); });

    const PassedSockets sorted = sortPassedSockets(std::move(passed), syslogPort, tlsPort, reporter);

    // A role the case leaves empty is expected to report -1.
    auto expected = [&](int index) { return index < 0 ? -1 : numbers[static_cast<std::size_t>(index)]; };
    EXPECT_EQ(sorted.datagram.get(), expected(c.datagram));
    EXPECT_EQ(sorted.tcp.get(), expected(c.tcp));
    EXPECT_EQ(sorted.tls.get(), expected(c.tls));
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        const bool kept =
            static_cast<int>(i) == c.datagram || static_cast<int>(i) == c.tcp || static_cast<int>(i) == c.tls;
        // F_GETFD succeeds only on an open descriptor, so this tells a socket the sorter kept
        // apart from one it closed.
        EXPECT_EQ(::fcntl(numbers[i], F_GETFD) >= 0, kept) << "socket " << i << " kept open or closed";
    }
    if (c.refusal == nullptr) {
        EXPECT_TRUE(lines.empty()) << lines.front();
        return;
    }
    // A refused socket must give exactly one line: it starts with "Refusing ", contains the case's
    // fragment and says "; closing it".
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].rfind("Refusing ", 0), 0u) << lines[0];
    EXPECT_NE(lines[0].find(c.refusal), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("; closing it"), std::string::npos) << lines[0];
}

// In SecondDatagramSocket, the first UDP socket keeps the datagram role and the second is refused
// with "has one already".
INSTANTIATE_TEST_SUITE_P(
    Table, SortPassedSockets,
    ::testing::Values(
        SortCase{"UdpGoesToTheReceiver", {Kind::Udp4}, Port::Other, 0},
        SortCase{"UdpOverIpv6Too", {Kind::Udp6}, Port::Syslog, 0},
        SortCase{"StreamOnTheSyslogPortGoesToTcp", {Kind::TcpListening, Kind::Udp4}, Port::Syslog, 1, 0},
        SortCase{"StreamOnTheTlsPortGoesToTls", {Kind::TcpListening}, Port::Tls, -1, -1, 0},
        SortCase{"StreamWhereADatagramSocketIsNeeded",
                 {Kind::TcpListening},
                 Port::Other,
                 -1,
                 -1,
                 -1,
                 "stream socket on port"},
        SortCase{
            "StreamThatDoesNotListen", {Kind::TcpNotListening}, Port::Syslog, -1, -1, -1, "does not listen"},
        SortCase{"LocalSocket", {Kind::UnixDatagram}, Port::Other, -1, -1, -1, "not an IP one"},
        SortCase{"NotASocket", {Kind::Pipe}, Port::Other, -1, -1, -1, "not a socket"},
        SortCase{
            "SecondDatagramSocket", {Kind::Udp4, Kind::Udp6}, Port::Other, 0, -1, -1, "has one already"}),
    test::NameOf{});

} // namespace
} // namespace kp
