// The built KestrelpointSrv over TCP: an event that arrives on a connection is stored, announced
// and acted on as a datagram is; a flood of connections meets the limit while datagrams still come in.
#include "BusSubscriber.h"
#include "CommandRecorder.h"
#include "Net.h"
#include "PipeMessage.h"
#include "PrivateBus.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "StoreFormat.h"
#include "TempDir.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::storeLines;
using test::waitUntil;
using json = nlohmann::json;

// Opens a blocking IPv4 TCP connection to the loopback port. It returns an empty UniqueFd if
// either socket() or connect() fails. connect() returns once the server's kernel completes the
// handshake, which can be before the server accepts the connection.
UniqueFd connectTo(std::uint16_t port) {
    UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return {};
    }
    return fd;
}

// Returns the first store line that parses and whose Message ends with `tail`. Lines that don't
// parse are skipped, and the result is nullopt when nothing matches.
std::optional<EventView> storedEndingWith(const std::vector<std::string>& lines, const std::string& tail) {
    for (const auto& line : lines) {
        if (auto event = parseStoreLine(line); event && event->Message.ends_with(tail)) {
            return event;
        }
    }
    return std::nullopt;
}

TEST(StreamE2e, AnEventOverTcpIsStoredAnnouncedAndActedOnAsADatagramIs) {
    test::PrivateBus bus;
    test::BusSubscriber subscriber(bus.address());
    test::TempDir commands;
    const std::string command = test::recordingCommand(commands, "action");
    // The server publishes its notifications on the private bus, which `subscriber` is already
    // listening to.
    test::ServerProcess server(bus.address());
    ASSERT_TRUE(server.waitUntilReady()) << server.errorOutput();
    // Readiness alone isn't taken as proof that the TCP listener is open, so the test also waits
    // for the line the server prints once it receives on TCP.
    ASSERT_TRUE(waitUntil(
        [&] { return server.errorOutput().find("Receiving syslog on TCP port") != std::string::npos; }, 10s))
        << server.errorOutput();
    const std::string port = std::to_string(server.port());

    // Replaces every action with a single one that matches any host, facility and severity whose
    // message contains "via". It runs the recording command with host, priority and message as one
    // argument.
    json document = loadSettingsDocument(server.settingsPath()).object;
    document["actionsArray"] =
        json::array({{{"Name", "run"},
                      {"IP", "0.0.0.0"},
                      {"Mask", "0"},
                      {"Facility", "*"},
                      {"Severity", "*"},
                      {"Message", "*via*"},
                      {"runCommand", {{"Command", command}, {"Arguments", "$host $priority $message"}}},
                      {"sendEmail", json::object()},
                      {"setEvent", json::object()}}});
    ASSERT_TRUE(writeSettingsDocument(server.settingsPath(), document));
    // The pipe command makes the running server read the rewritten settings again.
    ASSERT_TRUE(pipe_message::send(server.pipePath(), pipe_message::readCommand()));
    // Until the reload takes effect, no action runs. Each probe contains "via", so the first
    // recorded run proves the new action is in force before the real messages are sent.
    int probes = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            test::UdpSender(server.port()).send("<13>via probe " + std::to_string(++probes));
            std::this_thread::sleep_for(50ms);
            return !test::recordedRuns(command).empty();
        },
        10s))
        << server.errorOutput();
    // The probes are stored too, so the count taken here is the baseline the two logger messages
    // are measured from.
    const std::size_t before = storeLines(server.dataDirectory()).size();

    // -d makes logger send one UDP datagram; the next call sends the same message over TCP with
    // octet-counted framing.
    ASSERT_EQ(test::runToEnd({"logger", "-n", "127.0.0.1", "-P", port, "-d", "--rfc3164", "-p", "local2.err",
                              "-t", "app", "via udp"}),
              0);
    ASSERT_EQ(test::runToEnd({"logger", "--tcp", "--octet-count", "-n", "127.0.0.1", "-P", port, "--rfc3164",
                              "-p", "local2.err", "-t", "app", "via tcp"}),
              0);
    ASSERT_TRUE(waitUntil([&] { return storeLines(server.dataDirectory()).size() >= before + 2; }, 10s));
    const auto lines = storeLines(server.dataDirectory());
    const auto udp = storedEndingWith(lines, "app: via udp");
    const auto tcp = storedEndingWith(lines, "app: via tcp");
    ASSERT_TRUE(udp && tcp) << testing::PrintToString(lines);
    EXPECT_EQ(tcp->Host, "127.0.0.1") << "an IPv4 sender on the dual-stack listener is stored as such";
    EXPECT_EQ(tcp->Host, udp->Host);
    EXPECT_EQ(tcp->Priority, udp->Priority);
    EXPECT_EQ(tcp->Priority, "Local2.Error");
    // "udp" and "tcp" are both three characters long. Dropping the last three leaves the rest of
    // each stored message, which must be the same whichever transport carried it.
    EXPECT_EQ(tcp->Message.substr(0, tcp->Message.size() - 3),
              udp->Message.substr(0, udp->Message.size() - 3));

    ASSERT_TRUE(waitUntil(
        [&] {
            const auto received = subscriber.received();
            return std::any_of(received.begin(), received.end(), [&](const test::ReceivedNotification& note) {
                return note.Message == tcp->Message;
            });
        },
        10s));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto runs = test::recordedRuns(command);
            return std::any_of(runs.begin(), runs.end(), [&](const test::RecordedRun& run) {
                return run.args.size() == 1 &&
                       run.args[0] == "127.0.0.1 Local2.Error " + std::string(tcp->Message);
            });
        },
        10s))
        << server.errorOutput();
}

// 2,000 connections at once: the first 1,000 are served, the rest closed at once and reported in
// one line, and the UDP receiver, on its own thread, goes on storing datagrams meanwhile.
TEST(StreamE2e, TwoThousandConnectionsMeetTheLimitWhileDatagramsStillArrive) {
    // Up to 2,000 client sockets stay open at once, so the soft descriptor limit is raised as far
    // as the hard limit allows, capped at 4096.
    rlimit files{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &files), 0);
    files.rlim_cur = std::min<rlim_t>(files.rlim_max, 4096);
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &files), 0);
    if (files.rlim_cur < 2100) {
        GTEST_SKIP() << "needs 2100 descriptors, the hard limit is " << files.rlim_max;
    }
    // An empty bus address: this test needs no notifications.
    test::ServerProcess server("");
    ASSERT_TRUE(server.waitUntilReady()) << server.errorOutput();
    ASSERT_TRUE(waitUntil(
        [&] { return server.errorOutput().find("Receiving syslog on TCP port") != std::string::npos; }, 10s));
    std::vector<UniqueFd> clients;
    test::UdpSender sender(server.port());
    // Every hundredth connection (i = 0, 100, …, 1900) is followed by a datagram, so 20 datagrams
    // numbered 0 to 19 are sent while the flood builds.
    for (int i = 0; i < 2000; ++i) {
        clients.push_back(connectTo(server.port()));
        ASSERT_TRUE(clients.back()) << i << ": " << std::strerror(errno) << "\n" << server.errorOutput();
        if (i % 100 == 0) {
            ASSERT_TRUE(sender.send("<13>datagram " + std::to_string(i / 100)));
        }
    }
    // All 20 datagrams must be stored even though the TCP side is saturated.
    ASSERT_TRUE(waitUntil([&] { return storeLines(server.dataDirectory()).size() >= 20; }, 10s))
        << server.errorOutput();
    ASSERT_TRUE(waitUntil(
        [&] { return server.errorOutput().find("the limit of 1000 connections") != std::string::npos; }, 10s))
        << server.errorOutput();
    // The server closes each refused connection at once: once 1,000 are seen closed, every
    // connection has been taken or refused, and each one still open is one the server kept.
    std::vector<pollfd> polled(clients.size());
    // Polls with a zero timeout, so the call never waits. A refused connection reads as end of
    // stream or hang-up, while a kept one shows no event because the server sends nothing. A
    // failed poll counts as zero. `polled` keeps the last call's results, which the send loop
    // below relies on.
    const auto closedCount = [&] {
        for (std::size_t i = 0; i < clients.size(); ++i) {
            polled[i] = {clients[i].get(), POLLIN | POLLRDHUP, 0};
        }
        if (::poll(polled.data(), polled.size(), 0) < 0) {
            return std::size_t{0};
        }
        return static_cast<std::size_t>(std::count_if(polled.begin(), polled.end(), [](const pollfd& p) {
            return (p.revents & (POLLIN | POLLRDHUP | POLLHUP | POLLERR)) != 0;
        }));
    };
    ASSERT_TRUE(waitUntil([&] { return closedCount() >= 1000; }, 20s)) << closedCount();
    // The pause lets any late closures show up, so the exact count catches more than 1,000
    // refusals.
    std::this_thread::sleep_for(200ms);
    ASSERT_EQ(closedCount(), 1000U) << "the limit is 1000 connections";
    // Only connections with no event in the last poll (those the server kept) send a line.
    // MSG_NOSIGNAL turns a write to a closed socket into an error rather than SIGPIPE.
    for (std::size_t i = 0; i < clients.size(); ++i) {
        if (polled[i].revents == 0) {
            const std::string line = "<13>stream " + std::to_string(i) + "\n";
            ASSERT_EQ(::send(clients[i].get(), line.data(), line.size(), MSG_NOSIGNAL),
                      static_cast<ssize_t>(line.size()));
        }
    }
    // Closing every client ends its stream; each line already ends in a newline, so each is a
    // whole frame.
    clients.clear();
    // 20 datagrams plus one line from each of the 1,000 kept connections.
    ASSERT_TRUE(waitUntil([&] { return storeLines(server.dataDirectory()).size() >= 20 + 1000; }, 20s))
        << storeLines(server.dataDirectory()).size();
    // The pause before the exact count shows that nothing beyond those 1,020 is stored later.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(storeLines(server.dataDirectory()).size(), 20U + 1000U);
}

} // namespace
} // namespace kp
