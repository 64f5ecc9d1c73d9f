#include "CaseName.h"
#include "Net.h"
#include "RsyslogPeer.h"
#include "TestCertificates.h"
#include "UniqueFd.h"
#include "daemon/StopSignal.h"
#include "forward/ForwardConnection.h"
#include "forward/RelpForwardConnection.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

// librelp leaks a little per connection, partly through OpenSSL, whose frames stop a fast unwind
// before librelp's: a full stack lets tests/sanitizers/lsan.supp name librelp as the owner.
extern "C" const char* __asan_default_options() {
    return "fast_unwind_on_malloc=0";
}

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

// A peer's options with every input on a free port, and `issued` for TLS from `authority`.
test::RsyslogPeer::Options everyInput(const test::TestCertificates& authority,
                                      const test::TestCertificates::Issued& issued) {
    test::RsyslogPeer::Options options;
    options.udpPort = test::freeSyslogPort();
    options.tcpPort = test::freeSyslogPort();
    options.tlsPort = test::freeSyslogPort();
    options.relpPort = test::freeSyslogPort();
    options.relpTlsPort = test::freeSyslogPort();
    options.certificate = issued.certFile;
    options.key = issued.keyFile;
    options.ca = authority.caFile();
    return options;
}

// The peer itself: every input configured at once starts, the raw text arrives as one line, and a
// stop and a start on the same ports append to the same file.
TEST(RsyslogPeerTest, WritesWhatItReceivesAcrossARestart) {
    test::TestCertificates authority;
    const auto issued = authority.issue("localhost");
    const test::RsyslogPeer::Options options = everyInput(authority, issued);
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

using Transport = ForwardTarget::Transport;
using Clock = std::chrono::steady_clock;

// Numbered records with spaces, as the forwarder formats them; the peer writes each back as a line.
std::vector<std::string> numbered(int from, int count) {
    std::vector<std::string> records;
    for (int i = from; i < from + count; ++i) {
        records.push_back("<13>1 2026-12-13T10:00:00Z web app - - - event number " + std::to_string(i) +
                          " of a run");
    }
    return records;
}

// A peer with every input, a certificate for "localhost" (and 127.0.0.1) from `authority`.
struct Peer {
    explicit Peer(test::TestCertificates& authority, const std::string& name = "localhost",
                  bool requireClientCertificate = false)
        : issued(authority.issue(name)), peer([&] {
              test::RsyslogPeer::Options o = everyInput(authority, issued);
              o.requireClientCertificate = requireClientCertificate;
              return o;
          }()) {
        peer.start();
    }

    // The peer's port for `transport`; RELP over TLS when `tls`.
    ForwardTarget target(Transport transport, bool tls, const std::string& caFile,
                         const std::string& host = "localhost") {
        ForwardTarget t;
        t.host = host;
        t.transport = transport;
        const test::RsyslogPeer::Options& o = options();
        switch (transport) {
        case Transport::Udp:
            t.port = o.udpPort;
            break;
        case Transport::Tcp:
            t.port = o.tcpPort;
            break;
        case Transport::Tls:
            t.port = o.tlsPort;
            t.caFile = caFile;
            if (o.requireClientCertificate) {
                t.certificateFile = issued.certFile;
                t.keyFile = issued.keyFile;
            }
            break;
        case Transport::Relp:
            t.port = tls ? o.relpTlsPort : o.relpPort;
            if (tls) {
                // rsyslog's RELP over TLS asks every client for a certificate from its CA.
                t.caFile = caFile;
                t.certificateFile = issued.certFile;
                t.keyFile = issued.keyFile;
            }
            break;
        }
        return t;
    }
    const test::RsyslogPeer::Options& options() const { return peer.options(); }

    test::TestCertificates::Issued issued;
    test::RsyslogPeer peer;
};

class ForwardConnectionTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }
    test::TestCertificates authority_;
    StopSignal stop_;
};

struct TransportCase {
    const char* name;
    Transport transport;
    bool tls;
    int batch; // records per send(): a burst of datagrams beyond the peer's socket buffer is lost
    bool clientCertificate = false; // the peer asks for one, the connection shows one
    const char* host = "localhost"; // an address is checked against the certificate's addresses
};

const TransportCase kTransports[] = {
    {"udp", Transport::Udp, false, 50},
    {"tcp", Transport::Tcp, false, 400},
    {"tls", Transport::Tls, true, 400},
    {"tls_client_certificate", Transport::Tls, true, 400, true},
    {"tls_address", Transport::Tls, true, 400, false, "127.0.0.1"},
    {"relp", Transport::Relp, false, 400},
    {"relp_tls", Transport::Relp, true, 400},
    {"relp_tls_address", Transport::Relp, true, 400, false, "127.0.0.1"},
};

// Each transport that has a connection to fail (UDP has none), once.
const TransportCase kConnectedTransports[] = {
    {"tcp", Transport::Tcp, false, 0},
    {"tls", Transport::Tls, true, 0},
    {"relp", Transport::Relp, false, 0},
    {"relp_tls", Transport::Relp, true, 0},
};

class DeliveryTest : public ForwardConnectionTest, public ::testing::WithParamInterface<TransportCase> {};

// Numbered records in several batches arrive whole, once, in order; when the connection is
// finished every one of them counts as delivered.
TEST_P(DeliveryTest, NumberedRecordsArriveInOrder) {
    Peer peer(authority_, "localhost", GetParam().clientCertificate);
    const auto connection = ForwardConnection::create(
        peer.target(GetParam().transport, GetParam().tls, authority_.caFile(), GetParam().host), stop_, 5000);
    ASSERT_TRUE(connection->connect()) << connection->error() << "\n" << peer.peer.log();
    std::vector<std::string> expected;
    for (int batch = 0; batch < 3; ++batch) {
        const auto records = numbered(batch * GetParam().batch, GetParam().batch);
        ASSERT_TRUE(connection->send(records)) << connection->error();
        expected.insert(expected.end(), records.begin(), records.end());
        if (GetParam().transport == Transport::Udp) {
            // Nothing paces datagrams: let the peer drain its socket buffer before the next burst.
            peer.peer.waitForLines(expected.size(), 5s);
        }
    }
    EXPECT_TRUE(connection->finish()) << connection->error();
    EXPECT_EQ(connection->delivered(), expected.size());
    peer.peer.waitForLines(expected.size(), 10s);
    EXPECT_EQ(peer.peer.lines(), expected) << peer.peer.log();
}

INSTANTIATE_TEST_SUITE_P(Transports, DeliveryTest, ::testing::ValuesIn(kTransports), test::NameOf{});

struct RefusalCase {
    const char* name;
    Transport transport;
    bool otherName;           // the certificate is for another name
    bool otherAuthority;      // the certificate comes from another authority
    bool noClientCertificate; // the target asks for a client certificate, the connection has none
    const char* why;          // in the error
};

const RefusalCase kRefusals[] = {
    {"tls_other_name", Transport::Tls, true, false, false, "hostname mismatch"},
    {"tls_other_authority", Transport::Tls, false, true, false, "certificate"},
    {"tls_no_client_certificate", Transport::Tls, false, false, true, "certificate"},
    {"relp_tls_other_name", Transport::Relp, true, false, false, "name"},
    {"relp_tls_other_authority", Transport::Relp, false, true, false, "certificate"},
    {"relp_tls_no_client_certificate", Transport::Relp, false, false, true, "certificate"},
};

class RefusalTest : public ForwardConnectionTest, public ::testing::WithParamInterface<RefusalCase> {};

// A TLS target whose certificate does not prove it is the one named is refused at connect(), and
// so is a target that refuses the connection's (missing) certificate, which TLS 1.3 says only after
// the handshake. Nothing is ever sent, in clear or otherwise.
TEST_P(RefusalTest, WrongCertificateIsRefusedAndNothingIsSent) {
    test::TestCertificates stranger;
    Peer peer(GetParam().otherAuthority ? stranger : authority_,
              GetParam().otherName ? "elsewhere.example" : "localhost", GetParam().noClientCertificate);
    ForwardTarget target = peer.target(GetParam().transport, true, authority_.caFile());
    if (GetParam().noClientCertificate) {
        target.certificateFile.clear();
        target.keyFile.clear();
    }
    const auto connection = ForwardConnection::create(target, stop_, 3000);
    EXPECT_FALSE(connection->connect());
    EXPECT_NE(connection->error().find(target.key() + ": "), std::string::npos) << connection->error();
    EXPECT_NE(connection->error().find(GetParam().why), std::string::npos) << connection->error();
    EXPECT_FALSE(connection->send(numbered(0, 10)));
    EXPECT_EQ(connection->delivered(), 0u);
    EXPECT_EQ(peer.peer.waitForLines(1, 1s), 0u) << peer.peer.lines().front();
}

INSTANTIATE_TEST_SUITE_P(Certificates, RefusalTest, ::testing::ValuesIn(kRefusals), test::NameOf{});

// A port where nothing listens fails connect() at once, saying so.
TEST_F(ForwardConnectionTest, ClosedPortFailsConnectAtOnce) {
    for (const TransportCase& c : kConnectedTransports) {
        SCOPED_TRACE(c.name);
        ForwardTarget target;
        target.host = "127.0.0.1";
        target.port = test::freeSyslogPort();
        target.transport = c.transport;
        target.caFile = c.tls ? authority_.caFile() : "";
        const auto connection = ForwardConnection::create(target, stop_, 10000);
        const auto started = Clock::now();
        EXPECT_FALSE(connection->connect());
        EXPECT_LT(Clock::now() - started, 3s);
        EXPECT_NE(connection->error().find(target.key()), std::string::npos) << connection->error();
        EXPECT_NE(connection->error().find("refused"), std::string::npos) << connection->error();
    }
}

// A target that accepts connections and never reads: the connection fails within its time-out
// (at the handshake for TLS and RELP, once the socket buffers are full for TCP), never hangs.
TEST_F(ForwardConnectionTest, TargetThatNeverReadsFailsWithinTheTimeout) {
    const test::SilentTcpServer silent;
    ASSERT_NE(silent.port(), 0);
    for (const TransportCase& c : kConnectedTransports) {
        SCOPED_TRACE(c.name);
        ForwardTarget target;
        target.host = "127.0.0.1";
        target.port = silent.port();
        target.transport = c.transport;
        target.caFile = c.tls ? authority_.caFile() : "";
        const auto connection = ForwardConnection::create(target, stop_, 1000);
        const auto started = Clock::now();
        bool ok = connection->connect();
        for (int i = 0; ok && i < 1000; ++i) {
            ok = connection->send(numbered(i * 1000, 1000));
        }
        EXPECT_FALSE(ok);
        // Delivered is only what the target's TCP acknowledged: what its receive buffer took (a
        // few hundred KiB at most), not the megabytes our own send buffer held when the time ran out.
        const std::uint64_t recordBytes = numbered(999'999, 1).front().size();
        EXPECT_LT(connection->delivered() * recordBytes, std::uint64_t{1} << 20) << connection->delivered();
        EXPECT_LT(Clock::now() - started, 5s);
        EXPECT_NE(connection->error().find("timed out"), std::string::npos) << connection->error();
    }
}

// Raising the stop signal ends a connection's wait for a target that does not read, at once.
TEST_F(ForwardConnectionTest, StopEndsAWaitAtOnce) {
    const test::SilentTcpServer silent;
    for (const Transport transport : {Transport::Tcp, Transport::Tls}) {
        StopSignal stop;
        ForwardTarget target;
        target.host = "127.0.0.1";
        target.port = silent.port();
        target.transport = transport;
        target.caFile = authority_.caFile();
        const auto connection = ForwardConnection::create(target, stop, 60000);
        std::thread stopper([&stop] {
            std::this_thread::sleep_for(300ms);
            stop.stop();
        });
        const auto started = Clock::now();
        bool ok = connection->connect();
        for (int i = 0; ok && i < 10000; ++i) {
            ok = connection->send(numbered(i * 1000, 1000));
        }
        stopper.join();
        EXPECT_FALSE(ok);
        EXPECT_LT(Clock::now() - started, 5s);
        EXPECT_NE(connection->error().find("stopping"), std::string::npos) << connection->error();
    }
}

// RELP: delivered() never claims more than the target has; finish() is true only when the target
// answered every record. Paused (SIGSTOP), the target answers nothing: records within the window
// are taken but not delivered, and finish() fails. Killed (SIGKILL) right after a send, it wrote at
// least what delivered() says.
TEST_F(ForwardConnectionTest, RelpDeliveredCountsOnlyAcknowledgedRecords) {
    Peer peer(authority_);
    {
        const auto connection =
            ForwardConnection::create(peer.target(Transport::Relp, false, ""), stop_, 1000);
        ASSERT_TRUE(connection->connect()) << connection->error();
        peer.peer.pause();
        EXPECT_TRUE(connection->send(numbered(0, 100))) << connection->error();
        EXPECT_EQ(connection->delivered(), 0u);
        // A full window of unanswered records blocks the next one until the time-out.
        EXPECT_FALSE(connection->send(numbered(100, RelpForwardConnection::kWindow)));
        EXPECT_NE(connection->error().find("timed out"), std::string::npos) << connection->error();
        EXPECT_EQ(connection->delivered(), 0u);
        EXPECT_FALSE(connection->finish());
        EXPECT_EQ(connection->delivered(), 0u);
        peer.peer.resume();
    }
    const std::size_t before = peer.peer.waitForLines(100, 5s);
    {
        const auto connection =
            ForwardConnection::create(peer.target(Transport::Relp, false, ""), stop_, 1000);
        ASSERT_TRUE(connection->connect()) << connection->error();
        const int count = 4 * RelpForwardConnection::kWindow;
        ASSERT_TRUE(connection->send(numbered(0, count))) << connection->error();
        const std::uint64_t delivered = connection->delivered();
        peer.peer.kill();
        EXPECT_EQ(delivered, static_cast<std::uint64_t>(count - RelpForwardConnection::kWindow));
        EXPECT_GE(peer.peer.lines().size() - before, delivered);
    }
}

} // namespace
} // namespace kp
