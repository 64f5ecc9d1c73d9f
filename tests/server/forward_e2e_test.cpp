// The built KestrelpointSrv forwarding to the distribution's rsyslogd on loopback: numbered events
// go in over TCP (so the sender loses none), the central side stops and starts again, Kestrelpoint
// itself restarts, and the numbers that arrive are counted.
#include "Net.h"
#include "RsyslogPeer.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::json;

constexpr int kEvents = 100000;

json forwardingDocument(const std::string& target, const std::string& transport, int queueMegabytes = 0,
                        const std::string& ca = {}) {
    json document = defaultSettingsDocument();
    document["actionsArray"] =
        json::array({{{"Name", "forward everything"},
                      {"IP", "0.0.0.0"},
                      {"Mask", "0"},
                      {"Facility", "*"},
                      {"Severity", "*"},
                      {"Message", "*"},
                      {"runCommand", json::object()},
                      {"sendEmail", json::object()},
                      {"setEvent", json::object()},
                      {"forwardEvent",
                       {{"Target", target}, {"Transport", transport}, {"Format", "rfc5424"}, {"CA", ca}}}}});
    if (queueMegabytes > 0) {
        document["forwardQueueMegabytes"] = queueMegabytes;
    }
    return document;
}

// The server on a data directory and port that outlive it, so that it can be started again.
class Collector {
public:
    Collector(const json& document) : port_(test::freeSyslogPort()) {
        EXPECT_TRUE(writeSettingsDocument(data_.path() + "/Kestrelpoint.ini", document));
        start();
    }
    void start() {
        server_ = std::make_unique<test::ServerProcess>(
            "", data_.path(),
            std::map<std::string, std::string>{{"KESTRELPOINT_PORT", std::to_string(port_)}});
        ASSERT_TRUE(server_->waitUntilReady()) << server_->errorOutput();
        ASSERT_TRUE(test::waitUntil(
            [&] { return server_->errorOutput().find("Receiving syslog on TCP port") != std::string::npos; },
            10s))
            << server_->errorOutput();
    }
    void stop() {
        errors_ += server_->errorOutput();
        server_.reset();
    }
    // Sends "<13>fwdtest ev=N" for N in [from, to) on one TCP connection, LF-terminated.
    void send(int from, int to) const {
        UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(port_);
        ASSERT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        std::string bytes;
        for (int i = from; i < to; ++i) {
            bytes += "<13>fwdtest ev=" + std::to_string(i) + "\n";
        }
        std::size_t done = 0;
        while (done < bytes.size()) {
            const ssize_t n = ::send(fd.get(), bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            ASSERT_GT(n, 0) << std::strerror(errno);
            done += static_cast<std::size_t>(n);
        }
    }
    // Waits until the store holds `count` events.
    bool waitStored(std::size_t count, std::chrono::seconds timeout = 60s) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (std::chrono::steady_clock::now() < end) {
            if (test::storeLines(data_.path()).size() >= count) {
                return true;
            }
            std::this_thread::sleep_for(200ms);
        }
        return false;
    }
    [[nodiscard]] std::string errors() const { return errors_ + (server_ ? server_->errorOutput() : ""); }
    [[nodiscard]] test::ServerProcess& server() { return *server_; }
    [[nodiscard]] const std::string& dataDirectory() const { return data_.path(); }

private:
    test::TempDir data_;
    std::uint16_t port_;
    std::unique_ptr<test::ServerProcess> server_;
    std::string errors_;
};

// How often each number arrived at the peer.
std::map<int, int> arrivals(const test::RsyslogPeer& peer) {
    std::map<int, int> counts;
    for (const std::string& line : peer.lines()) {
        if (const auto at = line.find("fwdtest ev="); at != std::string::npos) {
            ++counts[std::atoi(line.c_str() + at + 11)];
        }
    }
    return counts;
}

// Missing numbers of [from, to) as ranges, "30000-30211 40007".
std::string missingRanges(const std::map<int, int>& counts, int from, int to, int* missing) {
    std::string out;
    *missing = 0;
    for (int i = from; i < to; ++i) {
        if (counts.count(i) != 0) {
            continue;
        }
        int j = i;
        while (j + 1 < to && counts.count(j + 1) == 0) {
            ++j;
        }
        *missing += j - i + 1;
        out += (out.empty() ? "" : " ") + std::to_string(i) + (j > i ? "-" + std::to_string(j) : "");
        i = j;
    }
    return out;
}

// 100,000 events in four parts: while the peer takes them, while it is stopped, after a restart of
// the collector with the peer still stopped (ten seconds in all), and after the peer is back.
std::map<int, int> runOutage(const std::string& transport) {
    const std::uint16_t peerPort = test::freeSyslogPort();
    test::RsyslogPeer::Options options;
    (transport == "relp" ? options.relpPort : options.tcpPort) = peerPort;
    test::RsyslogPeer peer(options);
    peer.start();
    Collector collector(forwardingDocument("127.0.0.1:" + std::to_string(peerPort), transport));

    collector.send(0, 30000);
    EXPECT_GE(peer.waitForLines(1, 30s), 1u) << collector.errors() << peer.log();
    peer.stop();
    const auto down = std::chrono::steady_clock::now();
    collector.send(30000, 60000);
    EXPECT_TRUE(collector.waitStored(60000)) << collector.errors();
    collector.stop();
    collector.start();
    std::cout << transport << ": the collector restarted "
              << std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                       down)
                     .count()
              << " ms into the target's outage\n";
    collector.send(60000, 80000);
    EXPECT_TRUE(collector.waitStored(80000)) << collector.errors();
    std::this_thread::sleep_until(down + 10s);
    peer.start();
    collector.send(80000, kEvents);
    EXPECT_TRUE(collector.waitStored(kEvents)) << collector.errors();
    // Everything, or, for TCP, up to the last number: the queue is sent in order, so once the last
    // has arrived nothing sent before it is still to come.
    const auto end = std::chrono::steady_clock::now() + 120s;
    while (std::chrono::steady_clock::now() < end) {
        const std::map<int, int> counts = arrivals(peer);
        if (counts.size() >= static_cast<std::size_t>(kEvents) ||
            (transport == "tcp" && counts.count(kEvents - 1) != 0)) {
            break;
        }
        std::this_thread::sleep_for(500ms);
    }
    peer.stop();
    std::cerr << collector.errors();
    return arrivals(peer);
}

TEST(ForwardE2e, RelpLosesNothingThroughAnOutageOfTheTargetAndARestartOfTheCollector) {
    const std::map<int, int> counts = runOutage("relp");
    int missing = 0;
    const std::string ranges = missingRanges(counts, 0, kEvents, &missing);
    int twice = 0;
    for (const auto& [number, times] : counts) {
        twice += times > 1 ? 1 : 0;
    }
    std::cout << "RELP: " << counts.size() << " of " << kEvents << " numbers arrived, " << twice
              << " of them more than once\n";
    EXPECT_EQ(missing, 0) << ranges;
}

TEST(ForwardE2e, TcpLosesOnlyAtTheBreakOfAnEstablishedConnection) {
    const std::map<int, int> counts = runOutage("tcp");
    int missing = 0;
    const std::string ranges = missingRanges(counts, 0, kEvents, &missing);
    std::cout << "TCP: " << counts.size() << " of " << kEvents
              << " numbers arrived; lost: " << (ranges.empty() ? "none" : ranges) << "\n";
    // What the restarted collector took while the peer was down, and all after, waited in the queue.
    int lateMissing = 0;
    EXPECT_EQ(missingRanges(counts, 60000, kEvents, &lateMissing), "");
    // One break of an established connection (the peer's stop), so at most one run of numbers lost:
    // what the kernels' buffers held at that moment. The restart of the collector loses nothing.
    EXPECT_EQ(std::count(ranges.begin(), ranges.end(), ' '), 0) << ranges;
}

std::uint64_t directoryBytes(const std::string& path) {
    std::uint64_t total = 0;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
        if (entry.is_regular_file()) {
            total += entry.file_size();
        }
    }
    return total;
}

long residentKilobytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::atol(line.c_str() + 6);
        }
    }
    return -1;
}

// Target down, twice the bound sent: the oldest are dropped and reported, the store keeps every
// event, the queue stays within its bound and the server's memory does not follow the queue.
TEST(ForwardE2e, AFullQueueDropsTheOldestAndTheReceiverKeepsEverything) {
    const std::uint16_t peerPort = test::freeSyslogPort();
    Collector collector(forwardingDocument("127.0.0.1:" + std::to_string(peerPort), "tcp", 1));
    constexpr int kSent = 25000; // about 2.5 MiB of forwarded messages
    collector.send(0, 1000);
    ASSERT_TRUE(collector.waitStored(1000));
    const long before = residentKilobytes(collector.server().process().pid());
    collector.send(1000, kSent);
    ASSERT_TRUE(collector.waitStored(kSent)) << collector.errors();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return collector.errors().find("oldest events dropped, the queue is full (1 MiB)") !=
                   std::string::npos;
        },
        10s))
        << collector.errors();
    EXPECT_NE(collector.errors().find("forwarding to tcp://127.0.0.1:" + std::to_string(peerPort) + ": "),
              std::string::npos)
        << collector.errors();
    EXPECT_LE(directoryBytes(collector.dataDirectory() + "/forward"), std::uint64_t{1} << 20);
    const long after = residentKilobytes(collector.server().process().pid());
    std::cout << "VmRSS " << before << " kB before, " << after << " kB after\n";
    EXPECT_LT(after - before, 64 * 1024) << "a generous cap: the queue is on disk, not in memory";

    // The target comes up: the newest arrive, the oldest were dropped.
    test::RsyslogPeer::Options options;
    options.tcpPort = peerPort;
    test::RsyslogPeer peer(options);
    peer.start();
    ASSERT_TRUE(test::waitUntil([&] { return arrivals(peer).count(kSent - 1) == 1; }, 90s))
        << collector.errors();
    const auto counts = arrivals(peer);
    EXPECT_EQ(counts.count(0), 0u);
    EXPECT_LT(counts.size(), static_cast<std::size_t>(kSent));
}

TEST(ForwardE2e, AnUnreachableTargetIsReportedAndTheReceiverGoesOn) {
    const std::uint16_t port = test::freeSyslogPort();
    Collector collector(forwardingDocument("127.0.0.1:" + std::to_string(port), "tcp"));
    collector.send(0, 500);
    ASSERT_TRUE(collector.waitStored(500)) << collector.errors();
    const std::string key = "tcp://127.0.0.1:" + std::to_string(port);
    ASSERT_TRUE(test::waitUntil(
        [&] { return collector.errors().find("Failed to forward to " + key + ": ") != std::string::npos; },
        10s))
        << collector.errors();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            const std::string text = test::readFile(collector.dataDirectory() + "/status.json");
            const json status = json::parse(text, nullptr, false);
            if (status.is_discarded() || !status.contains("forwardTargets") ||
                status["forwardTargets"].empty()) {
                return false;
            }
            const json& target = status["forwardTargets"][0];
            return target["target"] == key && target["connected"] == false && target["queued"] == 500 &&
                   !target["lastError"].get<std::string>().empty();
        },
        15s))
        << test::readFile(collector.dataDirectory() + "/status.json");
}

// A target that takes the connection and never reads: the receiver stores every event all the same.
TEST(ForwardE2e, ATargetThatNeverReadsCostsOnlyTheQueue) {
    const test::SilentTcpServer silent;
    Collector collector(forwardingDocument("127.0.0.1:" + std::to_string(silent.port()), "tcp"));
    collector.send(0, 30000);
    EXPECT_TRUE(collector.waitStored(30000)) << collector.errors();
}

// A TLS target whose certificate the configured authority did not sign: refused, reported, and
// nothing reaches it, in clear or otherwise.
TEST(ForwardE2e, ATlsTargetWithAWrongCertificateIsRefused) {
    test::TestCertificates theirs;
    test::TestCertificates ours;
    const auto issued = theirs.issue("localhost");
    test::RsyslogPeer::Options options;
    options.tlsPort = test::freeSyslogPort();
    options.certificate = issued.certFile;
    options.key = issued.keyFile;
    test::RsyslogPeer peer(options);
    peer.start();
    Collector collector(
        forwardingDocument("127.0.0.1:" + std::to_string(options.tlsPort), "tls", 0, ours.caFile()));
    collector.send(0, 100);
    ASSERT_TRUE(collector.waitStored(100)) << collector.errors();
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return collector.errors().find("Failed to forward to tls://127.0.0.1:" +
                                           std::to_string(options.tlsPort)) != std::string::npos;
        },
        15s))
        << collector.errors();
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(peer.lines().size(), 0u) << peer.log();
}

} // namespace
} // namespace kp
