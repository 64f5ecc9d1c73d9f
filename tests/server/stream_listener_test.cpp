/*
 * Tests StreamListener in-process. Each test writes a settings document into a temporary
 * directory, loads it through SettingsHolder, and starts a listener on a kernel-chosen port. The
 * listener hands frames to RecordingSink and reports lines through an ErrorReporter into
 * ReportedLines. Clients are plain loopback sockets or outside programs (logger, openssl s_client,
 * python3), and the tests check which frames reach the sink, what is reported, and when the server
 * closes a connection. Framing covers octet counts ("9 <13>a one") and lines ended by LF, CRLF or
 * NUL, over plain TCP and TLS.
 */
#include "CaseName.h"
#include "Process.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "TempDir.h"
#include "UniqueFd.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsHolder.h"
#include "receiver/StreamListener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// One frame as the sink received it. `family` keeps AF_UNSPEC until take() fills it in, and
// `address` is the sender in text form.
struct Frame {
    std::string bytes;
    int family = AF_UNSPEC;
    std::string address;
};

// Records what the listener hands over, batch by batch.
class RecordingSink final : public MessageSink {
public:
    // The listener calls this from its own thread while the test reads, hence the lock. The bytes
    // are copied into a std::string, and any family other than AF_INET6 is printed as an IPv4
    // address.
    void take(std::span<const IncomingMessage> messages) override {
        std::lock_guard lock(mutex_);
        ++batches_;
        for (const IncomingMessage& message : messages) {
            Frame frame{std::string(message.bytes), message.sender->sa_family, {}};
            char text[INET6_ADDRSTRLEN] = {};
            if (frame.family == AF_INET6) {
                ::inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(message.sender)->sin6_addr, text,
                            sizeof text);
            } else {
                ::inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(message.sender)->sin_addr, text,
                            sizeof text);
            }
            frame.address = text;
            frames_.push_back(std::move(frame));
        }
    }
    // Returns a copy taken under the lock, so callers can iterate without holding it while take()
    // goes on appending.
    std::vector<Frame> frames() const {
        std::lock_guard lock(mutex_);
        return frames_;
    }
    std::vector<std::string> texts() const {
        std::vector<std::string> out;
        for (const Frame& frame : frames()) {
            out.push_back(frame.bytes);
        }
        return out;
    }
    // Waits until at least `count` frames have arrived; it doesn't fail if more have come.
    bool waitForCount(std::size_t count, std::chrono::milliseconds timeout = 10s) const {
        return waitUntil([&] { return frames().size() >= count; }, timeout);
    }

private:
    mutable std::mutex mutex_;
    std::vector<Frame> frames_;
    std::size_t batches_ = 0;
};

// Lines the reporter printed.
class ReportedLines {
public:
    // The lambda captures `this`, so this object must outlive the reporter. In the fixture,
    // `lines_` is declared before `reporter_` and is therefore destroyed after it.
    ErrorReporter::Sink sink() {
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    bool contains(const std::string& part) const {
        std::lock_guard lock(mutex_);
        return std::any_of(lines_.begin(), lines_.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    }
    // Joins every line with newlines, for use in failure messages.
    std::string all() const {
        std::lock_guard lock(mutex_);
        std::string text;
        for (const auto& line : lines_) {
            text += line + "\n";
        }
        return text;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// A TCP port that was free a moment ago.
std::uint16_t freeTcpPort() {
    // Binds to loopback port 0 and reads back the port the kernel picked. The socket closes on
    // return, so another process could take the port before it is used. Returns 0 if bind or
    // getsockname fails.
    const UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return 0;
    }
    return ntohs(address.sin_port);
}

UniqueFd connectTo(std::uint16_t port, int family = AF_INET) {
    UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // sockaddr_storage is large enough for either family; `length` tells connect() which one is
    // filled.
    sockaddr_storage address{};
    socklen_t length = 0;
    if (family == AF_INET6) {
        auto* in6 = reinterpret_cast<sockaddr_in6*>(&address);
        in6->sin6_family = AF_INET6;
        in6->sin6_addr = in6addr_loopback;
        in6->sin6_port = htons(port);
        length = sizeof *in6;
    } else {
        auto* in = reinterpret_cast<sockaddr_in*>(&address);
        in->sin_family = AF_INET;
        in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        in->sin_port = htons(port);
        length = sizeof *in;
    }
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0) {
        return {};
    }
    return fd;
}

// Loops over partial sends until everything is written. It returns false on an error or a
// zero-byte send, and MSG_NOSIGNAL keeps a closed peer from raising SIGPIPE.
bool sendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// True once the server has closed the connection (end of stream or reset), within `timeout`.
bool closedByPeer(int fd, std::chrono::milliseconds timeout) {
    pollfd entry{fd, POLLIN, 0};
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Polls in slices of at most 50 ms until the deadline. ceil keeps a 1 ms timeout at one 1 ms
    // poll instead of rounding it to zero.
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            return false;
        }
        if (::poll(&entry, 1, static_cast<int>(std::min<long>(50, left.count()))) == 1) {
            char byte;
            // A non-blocking one-byte read: 0 means end of stream, and an error other than EAGAIN
            // means a reset. A byte that arrives is consumed, and the wait continues.
            const ssize_t got = ::recv(fd, &byte, 1, MSG_DONTWAIT);
            if (got == 0 || (got < 0 && errno != EAGAIN)) {
                return true;
            }
        }
    }
}

// A listener on a kernel-chosen TCP port over a settings document in a temporary directory.
class StreamListenerTest : public ::testing::Test {
protected:
    // Ignored so that a write to a closed socket in this process returns an error instead of
    // ending the test binary.
    void SetUp() override { std::signal(SIGPIPE, SIG_IGN); }

    // Overlays only the top-level keys of `changes` on the defaults. readSettings() afterwards is
    // what a running listener sees as a reload. A failed ASSERT here returns only from this
    // helper.
    void writeSettings(const nlohmann::json& changes) {
        nlohmann::json document = defaultSettingsDocument();
        for (const auto& [key, value] : changes.items()) {
            document[key] = value;
        }
        ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
        settings_.readSettings();
    }

    // Port 0 lets the kernel choose. The wait for a TCP port is skipped when `changes` sets
    // inputTcp to false, since none will be opened.
    void start(const nlohmann::json& changes = nlohmann::json::object(),
               std::chrono::milliseconds idleTimeout = 5min,
               std::chrono::milliseconds handshakeTimeout = 10s) {
        writeSettings(changes);
        listener_ = std::make_unique<StreamListener>(
            settings_, reporter_, sink_,
            StreamListener::Config{
                .port = 0, .idleTimeout = idleTimeout, .handshakeTimeout = handshakeTimeout});
        listener_->start();
        const bool tcp = changes.value("inputTcp", true);
        ASSERT_TRUE(waitUntil([&] { return !tcp || listener_->tcpPort() != 0; }, 5s)) << lines_.all();
    }

    std::uint16_t port() const { return listener_->tcpPort(); }

    // Declaration order matters. `settings_` needs `dir_` and `reporter_`, and `reporter_` needs
    // `lines_`. `listener_` comes last, so it is destroyed first, before the sink and reporter it
    // refers to.
    test::TempDir dir_;
    ReportedLines lines_;
    ErrorReporter reporter_{std::chrono::seconds(60), lines_.sink()};
    SettingsHolder settings_{dir_.path(), reporter_};
    RecordingSink sink_;
    std::unique_ptr<StreamListener> listener_;
};

TEST_F(StreamListenerTest, FramesOfEveryKindFromSeveralConnectionsReachTheSink) {
    start();
    UniqueFd a = connectTo(port());
    UniqueFd b = connectTo(port(), AF_INET6);
    ASSERT_TRUE(a && b);
    // Pieces that split frames and lengths anywhere.
    ASSERT_TRUE(sendAll(a.get(), "9 <13>a one9 <13>a "));
    // Connection b ends one frame with CRLF and its second with a NUL that arrives in a separate
    // send, after the frame's last character.
    ASSERT_TRUE(sendAll(b.get(), "<13>b one\r\n<14>b tw"));
    ASSERT_TRUE(sendAll(a.get(), "two<13>a three\n"));
    ASSERT_TRUE(sendAll(b.get(), std::string("o\0", 2)));
    ASSERT_TRUE(sink_.waitForCount(5)) << testing::PrintToString(sink_.texts());
    std::vector<std::string> fromA;
    std::vector<std::string> fromB;
    for (const Frame& frame : sink_.frames()) {
        (frame.address == "::1" ? fromB : fromA).push_back(frame.bytes);
        EXPECT_EQ(frame.family, frame.address == "::1" ? AF_INET6 : AF_INET)
            << frame.address << ": an IPv4 sender is handed on as one, never as ::ffff:…";
    }
    EXPECT_EQ(fromA, (std::vector<std::string>{"<13>a one", "<13>a two", "<13>a three"}));
    EXPECT_EQ(fromB, (std::vector<std::string>{"<13>b one", "<14>b two"}));
}

TEST_F(StreamListenerTest, AnUnterminatedLastLineIsDeliveredWhenTheSenderCloses) {
    start();
    {
        UniqueFd a = connectTo(port());
        ASSERT_TRUE(sendAll(a.get(), "<13>first\n<13>last words"));
    }
    ASSERT_TRUE(sink_.waitForCount(2));
    EXPECT_EQ(sink_.texts(), (std::vector<std::string>{"<13>first", "<13>last words"}));
    EXPECT_TRUE(waitUntil([&] { return listener_->connectionCount() == 0; }, 5s));
}

// One malformed stream: `delivered` lists the frames expected before the fault, and `reported` is
// text the report must contain.
struct BadStream {
    const char* name;
    std::string bytes;
    std::vector<std::string> delivered;
    const char* reported;
};

class BadStreamTest : public StreamListenerTest, public ::testing::WithParamInterface<BadStream> {};

// The frames before the fault are delivered; the connection is closed with a report, and other
// connections go on.
TEST_P(BadStreamTest, ClosesTheConnectionAndSaysWhy) {
    const BadStream& c = GetParam();
    start();
    // The bystander connects first, so it is already being served when the bad connection is
    // closed.
    UniqueFd bystander = connectTo(port());
    UniqueFd bad = connectTo(port());
    ASSERT_TRUE(sendAll(bad.get(), c.bytes));
    EXPECT_TRUE(closedByPeer(bad.get(), 5s));
    ASSERT_TRUE(sink_.waitForCount(c.delivered.size()));
    EXPECT_TRUE(lines_.contains(c.reported)) << lines_.all();
    ASSERT_TRUE(sendAll(bystander.get(), "<13>still here\n"));
    ASSERT_TRUE(sink_.waitForCount(c.delivered.size() + 1));
    std::vector<std::string> wanted = c.delivered;
    wanted.emplace_back("<13>still here");
    const auto got = sink_.texts();
    EXPECT_EQ(got.size(), wanted.size());
    // Only the first 64 bytes and the sizes are compared, which keeps a failure on the long frame
    // readable.
    for (std::size_t i = 0; i < std::min(got.size(), wanted.size()); ++i) {
        EXPECT_EQ(got[i].substr(0, 64), wanted[i].substr(0, 64)) << i;
        EXPECT_EQ(got[i].size(), wanted[i].size()) << i;
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, BadStreamTest,
    ::testing::Values(
        BadStream{"NonNumericLength", "7 <13>ok!12x <13>lost\n", {"<13>ok!"}, "length that is no number"},
        BadStream{"HugeLength", "99999999999999999999 <13>x", {}, "length that is no number"},
        BadStream{"FrameOverTheLimit",
                  "70000 <13>" + std::string(70000 - 4, 'x'),
                  {"<13>" + std::string(FrameSplitter::kFrameLimit - 4, 'x')},
                  "longer than 65536 bytes"}),
    test::NameOf{});

TEST_F(StreamListenerTest, HalfAFrameThenSilenceIsClosedAfterTheIdleTimeoutWhileOthersGoOn) {
    // A 600 ms idle timeout, short enough for the test to watch one connection time out.
    start(nlohmann::json::object(), 600ms);
    UniqueFd stalled = connectTo(port());
    // The prefix promises 40 bytes but only 19 follow, so the frame is never completed.
    ASSERT_TRUE(sendAll(stalled.get(), "40 <13>only half of it"));
    UniqueFd busy = connectTo(port());
    // The busy sender keeps its connection alive past the other's timeout.
    for (int i = 0; i < 8; ++i) {
        ASSERT_TRUE(sendAll(busy.get(), "<13>busy " + std::to_string(i) + "\n"));
        std::this_thread::sleep_for(150ms);
    }
    EXPECT_TRUE(closedByPeer(stalled.get(), 3s));
    ASSERT_TRUE(sink_.waitForCount(8));
    EXPECT_EQ(sink_.texts().front(), "<13>busy 0");
    // Eight frames only: the stalled half-frame isn't delivered even when its connection is
    // closed.
    EXPECT_EQ(sink_.texts().size(), 8U) << "half a frame is no message";
    ASSERT_TRUE(sendAll(busy.get(), "<13>busy last\n"));
    EXPECT_TRUE(sink_.waitForCount(9));
}

// Beyond the limit a connection is accepted and closed at once, counted, and reported once; the
// connections within the limit are served.
TEST_F(StreamListenerTest, TwoThousandConnectionsMeetTheLimit) {
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    // Both ends of every connection live in this process: 2,000 client sockets plus the server's.
    if (files.rlim_cur < 6000) {
        files.rlim_cur = std::min<rlim_t>(files.rlim_max, 6000);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    }
    if (files.rlim_cur < 4500) {
        GTEST_SKIP() << "needs 4500 descriptors (client and server ends), the hard limit is "
                     << files.rlim_max;
    }
    start();
    std::vector<UniqueFd> clients;
    // Every connect succeeds, even beyond the limit, because the kernel completes it before the
    // listener accepts.
    for (int i = 0; i < 2000; ++i) {
        clients.push_back(connectTo(port()));
        ASSERT_TRUE(clients.back()) << i;
    }
    ASSERT_TRUE(
        waitUntil([&] { return listener_->connectionCount() + listener_->refusedCount() == 2000; }, 10s))
        << listener_->connectionCount() << " + " << listener_->refusedCount();
    EXPECT_EQ(listener_->connectionCount(), 1000U);
    EXPECT_EQ(listener_->refusedCount(), 1000U);
    EXPECT_TRUE(lines_.contains("the limit of 1000 connections")) << lines_.all();
    std::size_t closed = 0;
    std::size_t served = 0;
    // A 1 ms check splits the clients into closed and open. Only the first 10 open ones send a
    // line, and the 10 frames that must arrive show those connections are served.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (closedByPeer(clients[i].get(), 1ms)) {
            ++closed;
        } else if (served < 10 && sendAll(clients[i].get(), "<13>served " + std::to_string(i) + "\n")) {
            ++served;
        }
    }
    EXPECT_EQ(closed, 1000U);
    EXPECT_TRUE(sink_.waitForCount(10));
}

TEST_F(StreamListenerTest, AReloadOpensAndClosesTheTcpListener) {
    start({{"inputTcp", false}});
    // The pause gives the listener time to open a TCP port if it were going to, before the check
    // that it didn't.
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(listener_->tcpPort(), 0);
    // Rewriting the settings acts as a reload of the running listener, which should now open a
    // port.
    writeSettings({{"inputTcp", true}});
    ASSERT_TRUE(waitUntil([&] { return listener_->tcpPort() != 0; }, 5s));
    UniqueFd client = connectTo(listener_->tcpPort());
    ASSERT_TRUE(sendAll(client.get(), "<13>after the reload\n"));
    ASSERT_TRUE(sink_.waitForCount(1));
    const std::uint16_t was = listener_->tcpPort();
    writeSettings({{"inputTcp", false}});
    ASSERT_TRUE(waitUntil([&] { return listener_->tcpPort() == 0; }, 5s));
    // An empty UniqueFd means connect() was refused because the port no longer listens.
    EXPECT_FALSE(connectTo(was)) << "nothing listens any more";
}

// Socket activation: a listening socket handed in (here a blocking one, as a service manager may
// pass) is served instead of a socket of the listener's own.
TEST_F(StreamListenerTest, AListeningSocketHandedInIsUsedInsteadOfBinding) {
    // Bound to a kernel-chosen loopback port and listening with a backlog of 16, the socket is
    // moved into Config, so the listener must report that same port.
    UniqueFd handed(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(::bind(handed.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(handed.get(), 16), 0);
    ASSERT_EQ(::getsockname(handed.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    const std::uint16_t handedPort = ntohs(address.sin_port);
    writeSettings(nlohmann::json::object());
    listener_ = std::make_unique<StreamListener>(
        settings_, reporter_, sink_, StreamListener::Config{.port = 0, .tcpSocket = std::move(handed)});
    listener_->start();
    ASSERT_TRUE(waitUntil([&] { return listener_->tcpPort() != 0; }, 5s)) << lines_.all();
    EXPECT_EQ(listener_->tcpPort(), handedPort);
    // Two clients, to show the listener goes on accepting on the handed socket after the first
    // connection.
    UniqueFd first = connectTo(handedPort);
    UniqueFd second = connectTo(handedPort);
    ASSERT_TRUE(sendAll(first.get(), "<13>through the handed socket\n"));
    ASSERT_TRUE(sendAll(second.get(), "<13>and again\n"));
    ASSERT_TRUE(sink_.waitForCount(2)) << lines_.all();
}

TEST_F(StreamListenerTest, WhatAConnectionDeliveredInFullIsHandedOverAtStop) {
    start();
    UniqueFd client = connectTo(port());
    std::string stream;
    // More than one buffer's worth, so the stop reads round after round.
    for (int i = 0; i < 20000; ++i) {
        stream += "<13>message " + std::to_string(i) + "\n";
    }
    stream += "<13>half";
    std::thread sender([&] { EXPECT_TRUE(sendAll(client.get(), stream)); });
    // The first frame shows the listener is reading before the stop.
    ASSERT_TRUE(waitUntil([&] { return !sink_.frames().empty(); }, 5s));
    sender.join(); // on loopback, what send() took is in the listener's socket
    listener_->stop();
    // Whatever the stop found still in the socket was read; nothing whole is lost, half is no message.
    const auto texts = sink_.texts();
    // At stop, only the 20,000 whole lines are handed over; the unterminated "<13>half" isn't
    // delivered, unlike at a sender's close.
    ASSERT_EQ(texts.size(), 20000U);
    EXPECT_EQ(texts.back(), "<13>message 19999");
}

// TLS with certificates made by the openssl command for each test: an authority, a server
// certificate and a client certificate, both signed by it.
class TlsListenerTest : public StreamListenerTest {
protected:
    void SetUp() override {
        StreamListenerTest::SetUp();
        // set -e makes any failing openssl step fail the script's exit status. The script makes
        // P-256 keys for the authority, server and client, a self-signed authority certificate,
        // and server and client certificates signed by it.
        const std::string script =
            "set -e; cd '" + certs_.path() +
            "'\n"
            "key() { openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out $1; }\n"
            "key ca.key; key server.key; key client.key\n"
            "openssl req -x509 -new -key ca.key -out ca.pem -days 2 -subj /CN=test-ca\n"
            "for who in server client; do\n"
            "  openssl req -new -key $who.key -out $who.csr -subj /CN=$who\n"
            "  openssl x509 -req -in $who.csr -CA ca.pem -CAkey ca.key -CAcreateserial "
            "-out $who.pem -days 2 2>/dev/null\n"
            "done\n";
        ASSERT_EQ(test::runToEnd({"bash", "-c", script}), 0);
        // Chosen here because the TLS port comes from the settings, not from the kernel at bind
        // time.
        tlsPort_ = freeTcpPort();
        ASSERT_NE(tlsPort_, 0);
    }

    // With `mutual` the authority's certificate becomes inputTlsCA; otherwise the setting is an
    // empty string and clients need no certificate.
    nlohmann::json tlsSettings(bool mutual) const {
        return {{"inputTlsPort", tlsPort_},
                {"inputTlsCertificate", certs_.file("server.pem")},
                {"inputTlsKey", certs_.file("server.key")},
                {"inputTlsCA", mutual ? certs_.file("ca.pem") : ""}};
    }

    // Sends `message` through openssl s_client, with the client certificate or without.
    int sendOverTls(const std::string& message, bool withCertificate) const {
        // The message sits between single quotes unescaped, so it must not contain one.
        // -verify_return_error makes the client fail unless the server's certificate is signed by
        // the authority, and -no_ign_eof ends it once the input is sent. Output is discarded; the
        // exit status is returned.
        std::string command = "printf '%s\\n' '" + message +
                              "' | openssl s_client -connect 127.0.0.1:" + std::to_string(tlsPort_) +
                              " -CAfile '" + certs_.file("ca.pem") +
                              "' -verify_return_error -quiet -no_ign_eof";
        if (withCertificate) {
            command += " -cert '" + certs_.file("client.pem") + "' -key '" + certs_.file("client.key") + "'";
        }
        return test::runToEnd({"bash", "-c", command + " >/dev/null 2>&1"});
    }

    test::TempDir certs_;
    std::uint16_t tlsPort_ = 0;
};

TEST_F(TlsListenerTest, AMessageOverTlsArrivesAndTcpGoesOnBeside) {
    start(tlsSettings(false));
    ASSERT_TRUE(waitUntil([&] { return listener_->tlsPort() == tlsPort_; }, 5s)) << lines_.all();
    ASSERT_EQ(sendOverTls("<13>over tls", false), 0);
    ASSERT_TRUE(sink_.waitForCount(1)) << lines_.all();
    UniqueFd plain = connectTo(port());
    ASSERT_TRUE(sendAll(plain.get(), "<13>over tcp\n"));
    ASSERT_TRUE(sink_.waitForCount(2));
    // Both transports feed the same sink, in the order the messages were sent.
    EXPECT_EQ(sink_.texts(), (std::vector<std::string>{"<13>over tls", "<13>over tcp"}));
}

struct MutualCase {
    const char* name;
    bool withCertificate;
    bool delivered;
};

class MutualTlsTest : public TlsListenerTest, public ::testing::WithParamInterface<MutualCase> {};

// With a CA in the settings, a client must show a certificate it signed; one without is refused
// in the handshake and nothing it sends is taken.
TEST_P(MutualTlsTest, OnlyAClientWithACertificateOfTheAuthorityIsHeard) {
    start(tlsSettings(true));
    ASSERT_TRUE(waitUntil([&] { return listener_->tlsPort() == tlsPort_; }, 5s)) << lines_.all();
    const int status = sendOverTls("<13>mutual", GetParam().withCertificate);
    if (GetParam().delivered) {
        EXPECT_EQ(status, 0);
        ASSERT_TRUE(sink_.waitForCount(1)) << lines_.all();
        EXPECT_EQ(sink_.texts(), std::vector<std::string>{"<13>mutual"});
    } else {
        // The refused client's own exit code is not asked: under TLS 1.3 its side of the
        // handshake ends before the server's check.
        ASSERT_TRUE(waitUntil([&] { return lines_.contains("Failed the TLS handshake"); }, 5s))
            << lines_.all();
        // The pause gives a message that got through time to reach the sink before the check that
        // nothing did.
        std::this_thread::sleep_for(200ms);
        EXPECT_TRUE(sink_.texts().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Table, MutualTlsTest,
                         ::testing::Values(MutualCase{"WithAClientCertificate", true, true},
                                           MutualCase{"WithoutOne", false, false}),
                         test::NameOf{});

TEST_F(TlsListenerTest, AHandshakeThatNeverCompletesIsClosedAfterTheTimeout) {
    // A 400 ms handshake timeout, with the idle timeout left long so only the handshake limit can
    // close these connections.
    start(tlsSettings(false), 5min, 400ms);
    ASSERT_TRUE(waitUntil([&] { return listener_->tlsPort() == tlsPort_; }, 5s)) << lines_.all();
    // One client sends nothing; the other sends a few bytes and then goes silent. Both must be
    // closed by the handshake timeout.
    UniqueFd silent = connectTo(tlsPort_);
    UniqueFd halfHello = connectTo(tlsPort_);
    ASSERT_TRUE(silent && halfHello);
    ASSERT_TRUE(sendAll(halfHello.get(), std::string("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03", 11)));
    EXPECT_TRUE(closedByPeer(silent.get(), 3s));
    EXPECT_TRUE(closedByPeer(halfHello.get(), 3s));
    EXPECT_TRUE(lines_.contains("no handshake within 400 ms")) << lines_.all();
    // After both are dropped, a normal TLS client still gets through.
    ASSERT_EQ(sendOverTls("<13>after the stall", false), 0);
    EXPECT_TRUE(sink_.waitForCount(1));
}

// A certificate that cannot be loaded is reported plainly; TLS stays off, TCP is unaffected, and a
// reload with a good one opens the TLS port.
TEST_F(TlsListenerTest, AnUnloadableCertificateKeepsTlsOffUntilAReloadFixesIt) {
    auto settings = tlsSettings(false);
    // Points the certificate at a file the setup never made.
    settings["inputTlsCertificate"] = certs_.file("missing.pem");
    start(settings);
    ASSERT_TRUE(waitUntil([&] { return lines_.contains("Failed to load the TLS certificate"); }, 5s))
        << lines_.all();
    EXPECT_TRUE(lines_.contains("TLS input stays off"));
    EXPECT_EQ(listener_->tlsPort(), 0);
    UniqueFd plain = connectTo(port());
    ASSERT_TRUE(sendAll(plain.get(), "<13>tcp is fine\n"));
    ASSERT_TRUE(sink_.waitForCount(1));

    // The reload with loadable files must open the TLS port without a restart.
    writeSettings(tlsSettings(false));
    ASSERT_TRUE(waitUntil([&] { return listener_->tlsPort() == tlsPort_; }, 5s)) << lines_.all();
    ASSERT_EQ(sendOverTls("<13>tls now", false), 0);
    ASSERT_TRUE(sink_.waitForCount(2));
    EXPECT_EQ(sink_.texts().back(), "<13>tls now");
}

// Clients no one here wrote: logger in both framings and both formats, over IPv4 and IPv6, and
// Python's SysLogHandler, which ends each message with a NUL.
struct RealClient {
    const char* name;
    // Each argument containing "PORT" has that text replaced by the listener's port before the
    // client runs.
    std::vector<std::string> argv; // PORT is replaced by the port
    std::string contains;
    const char* address;
};

class RealClientTest : public StreamListenerTest, public ::testing::WithParamInterface<RealClient> {};

TEST_P(RealClientTest, ItsMessageArrivesAsOneFrame) {
    const RealClient& c = GetParam();
    start();
    std::vector<std::string> argv = c.argv;
    for (auto& argument : argv) {
        // Only the first "PORT" in each argument is replaced; no argument in the table has more
        // than one.
        if (const auto at = argument.find("PORT"); at != std::string::npos) {
            argument.replace(at, 4, std::to_string(port()));
        }
    }
    ASSERT_EQ(test::runToEnd(argv), 0);
    ASSERT_TRUE(sink_.waitForCount(1));
    // The pause lets a second frame show up if the client's message were split, so the exact count
    // can catch it.
    std::this_thread::sleep_for(100ms);
    const auto frames = sink_.frames();
    ASSERT_EQ(frames.size(), 1U) << testing::PrintToString(sink_.texts());
    EXPECT_NE(frames[0].bytes.find(c.contains), std::string::npos) << frames[0].bytes;
    // Terminators are stripped, so neither a newline nor a NUL may remain in the frame.
    EXPECT_EQ(frames[0].bytes.find_first_of(std::string("\n\0", 2)), std::string::npos) << frames[0].bytes;
    EXPECT_EQ(frames[0].address, c.address);
}

// Python's SysLogHandler sends with the user facility (1) by default, and a warning maps to
// severity 4, so the priority is 1 × 8 + 4 = 12.
INSTANTIATE_TEST_SUITE_P(
    Table, RealClientTest,
    ::testing::Values(
        RealClient{"Logger5424OctetCounted",
                   {"logger", "--tcp", "-n", "127.0.0.1", "-P", "PORT", "--octet-count", "--rfc5424", "-t",
                    "app", "counted 5424"},
                   "app - - [timeQuality",
                   "127.0.0.1"},
        RealClient{"Logger5424LineFeed",
                   {"logger", "--tcp", "-n", "127.0.0.1", "-P", "PORT", "--rfc5424", "-t", "app", "lf 5424"},
                   "lf 5424",
                   "127.0.0.1"},
        RealClient{"Logger3164OctetCounted",
                   {"logger", "--tcp", "-n", "127.0.0.1", "-P", "PORT", "--octet-count", "--rfc3164", "-t",
                    "app", "counted 3164"},
                   "app: counted 3164",
                   "127.0.0.1"},
        RealClient{"Logger3164LineFeedOverIpv6",
                   {"logger", "--tcp", "-n", "::1", "-P", "PORT", "--rfc3164", "-t", "app", "lf 3164 v6"},
                   "app: lf 3164 v6",
                   "::1"},
        RealClient{"Logger5424OctetCountedOverIpv6",
                   {"logger", "--tcp", "-n", "::1", "-P", "PORT", "--octet-count", "-t", "app", "counted v6"},
                   "counted v6",
                   "::1"},
        RealClient{
            "PythonSysLogHandler",
            {"python3", "-c",
             "import logging, logging.handlers, socket\n"
             "h = logging.handlers.SysLogHandler(address=('127.0.0.1', PORT), socktype=socket.SOCK_STREAM)\n"
             "l = logging.getLogger('t'); l.addHandler(h); l.warning('from python'); h.close()\n"},
            "<12>from python",
            "127.0.0.1"}),
    test::NameOf{});

} // namespace
} // namespace kp
