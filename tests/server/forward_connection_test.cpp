#include "Net.h"
#include "RsyslogPeer.h"
#include "TestCertificates.h"
#include "UniqueFd.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <string>
#include <vector>

namespace kp {
namespace {

using namespace std::chrono_literals;

// Octet-counted messages ("LEN SP MSG") over a plain TCP connection to 127.0.0.1, written by hand.
void sendOctetCounted(std::uint16_t port, const std::vector<std::string>& messages) {
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    ASSERT_EQ(::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    std::string stream;
    for (const std::string& message : messages) {
        stream += std::to_string(message.size()) + " " + message;
    }
    ASSERT_EQ(::send(fd.get(), stream.data(), stream.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(stream.size()));
}

// The peer itself: every input configured at once starts, the raw text arrives as one line, and a
// stop and a start on the same ports append to the same file.
TEST(RsyslogPeerTest, WritesWhatItReceivesAcrossARestart) {
    test::TestCertificates authority;
    const auto issued = authority.issue("localhost");
    test::RsyslogPeer::Options options;
    options.udpPort = test::freeSyslogPort();
    options.tcpPort = test::freeSyslogPort();
    options.tlsPort = test::freeSyslogPort();
    options.relpPort = test::freeSyslogPort();
    options.relpTlsPort = test::freeSyslogPort();
    options.certificate = issued.certFile;
    options.key = issued.keyFile;
    options.ca = authority.caFile();
    test::RsyslogPeer peer(options);
    peer.start();

    sendOctetCounted(options.tcpPort,
                     {"<13>1 2026-12-13T10:00:00Z web app - - - first message", "<14>second one"});
    test::UdpSender(options.udpPort).send("<13>1 2026-12-13T10:00:01Z web app - - - a datagram");
    ASSERT_EQ(peer.waitForLines(3, 5s), 3u) << peer.log();
    peer.stop();
    EXPECT_FALSE(peer.running());
    peer.start();
    sendOctetCounted(options.tcpPort, {"<13>1 2026-12-13T10:00:02Z web app - - - after the restart"});
    ASSERT_EQ(peer.waitForLines(4, 5s), 4u) << peer.log();

    std::vector<std::string> lines = peer.lines();
    std::sort(lines.begin(), lines.begin() + 3); // the datagram and the stream race
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "<13>1 2026-12-13T10:00:00Z web app - - - first message",
                         "<13>1 2026-12-13T10:00:01Z web app - - - a datagram", "<14>second one",
                         "<13>1 2026-12-13T10:00:02Z web app - - - after the restart"}));
    EXPECT_EQ(peer.parsedLines().back(), "web app - after the restart");
}

} // namespace
} // namespace kp
