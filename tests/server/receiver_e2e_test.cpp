// The built KestrelpointSrv receiving from real clients over IPv6 and IPv4, and from many senders
// while its resolver is stuck.
#include "CaseName.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "StoreFormat.h"
#include "TempDir.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::storeLines;
using test::waitUntil;

bool waitForLines(const test::ServerProcess& server, std::size_t count,
                  std::chrono::milliseconds timeout = 20s) {
    return waitUntil([&] { return storeLines(server.dataDirectory()).size() >= count; }, timeout);
}

// A link-local address of one of this host's interfaces as logger takes it ("fe80::1%eth0") and
// as the server stores it ("fe80::1"); none when the host has none.
std::optional<std::pair<std::string, std::string>> linkLocalAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::pair<std::string, std::string>> found;
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6 &&
            (entry->ifa_flags & IFF_UP)) {
            const auto& address = *reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            char text[INET6_ADDRSTRLEN];
            if (IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr) &&
                ::inet_ntop(AF_INET6, &address.sin6_addr, text, sizeof text) != nullptr) {
                found.emplace(std::string(text) + "%" + entry->ifa_name, text);
            }
        }
    }
    ::freeifaddrs(list);
    return found;
}

struct LoggerCase {
    const char* name;
    std::string target;  // logger's -n
    std::string format;  // --rfc5424 or --rfc3164
    std::string host;    // stored
    std::string message; // the stored message ends with it
};

// logger (util-linux) over UDP to the server's one socket: an IPv6 sender is stored as its
// compressed address, an IPv4 one as dotted text, in RFC 5424 and RFC 3164 alike.
TEST(ReceiverE2e, LoggerOverIPv6AndIPv4IsStoredWithTheSendersAddress) {
    std::vector<LoggerCase> cases = {
        {"Ipv6Rfc5424", "::1", "--rfc5424=notq", "::1", "app[812]: over IPv6 in 5424"},
        {"Ipv6Rfc3164", "0:0:0:0:0:0:0:1", "--rfc3164", "::1", "app[812]: over IPv6 in 3164"},
        {"Ipv4Rfc5424", "127.0.0.1", "--rfc5424=notq", "127.0.0.1", "app[812]: over IPv4 in 5424"},
        {"Ipv4Rfc3164", "127.0.0.1", "--rfc3164", "127.0.0.1", "app[812]: over IPv4 in 3164"},
    };
    if (const auto linkLocal = linkLocalAddress()) {
        cases.push_back({"LinkLocalRfc5424", linkLocal->first, "--rfc5424=notq", linkLocal->second,
                         "app[812]: from the link in 5424"});
    }
    test::ServerProcess server("");
    ASSERT_TRUE(server.waitUntilReady());
    EXPECT_NE(server.errorOutput().find("Receiving syslog on UDP port " + std::to_string(server.port()) +
                                        " (IPv6 and IPv4)"),
              std::string::npos)
        << server.errorOutput();
    const std::string port = std::to_string(server.port());
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const LoggerCase& c = cases[i];
        SCOPED_TRACE(c.name);
        const std::string text = c.message.substr(c.message.find(": ") + 2);
        ASSERT_EQ(test::runToEnd({"logger", "-n", c.target, "-P", port, "-d", c.format, "-t", "app",
                                  "--id=812", "-p", "user.notice", text}),
                  0);
        ASSERT_TRUE(waitForLines(server, i + 1));
        const auto lines = storeLines(server.dataDirectory());
        const auto event = parseStoreLine(lines.back());
        ASSERT_TRUE(event);
        EXPECT_EQ(event->Host, c.host);
        EXPECT_EQ(event->Priority, "User.Notice");
        EXPECT_TRUE(event->Message.ends_with(c.message)) << event->Message;
    }
}

// With host names on and a resolver that never answers (nss_wrapper hands the server's reverse
// lookups to a module that blocks for ever), a stream of 50,000 datagrams a second from 200
// loopback senders is stored whole, each event under its sender's address.
TEST(ReceiverE2e, AStuckResolverCostsNoDatagramOfAStreamFromManySenders) {
    test::TempDir dir;
    std::ofstream(dir.file("hosts")) << "";
    auto document = defaultSettingsDocument();
    document["hostsDisplay"] = true;
    ASSERT_TRUE(writeSettingsDocument(dir.file("Kestrelpoint.ini"), document));
    const std::string mark = dir.file("resolver-asked");
    test::ServerProcess server("", dir.path(),
                               {{"LD_PRELOAD", "libnss_wrapper.so"},
                                // The sanitizers' runtime refuses libc opened with RTLD_DEEPBIND.
                                {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
                                {"NSS_WRAPPER_HOSTS", dir.file("hosts")},
                                {"NSS_WRAPPER_MODULE_SO_PATH", KP_NSS_STUCK},
                                {"NSS_WRAPPER_MODULE_FN_PREFIX", "kpstuck"},
                                {"KP_NSS_STUCK_MARK", mark}});
    ASSERT_TRUE(server.waitUntilReady()) << server.errorOutput();

    constexpr int kSenders = 200;
    constexpr int kPerMillisecond = 50;
    constexpr int kMilliseconds = 2000;
    std::vector<UniqueFd> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002u + static_cast<std::uint32_t>(i)); // 127.0.0.2 and on
        ASSERT_EQ(::bind(senders.back().get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(server.port());
    const auto start = std::chrono::steady_clock::now();
    int sent = 0;
    for (int tick = 0; tick < kMilliseconds; ++tick) {
        std::this_thread::sleep_until(start + std::chrono::milliseconds(tick));
        for (int k = 0; k < kPerMillisecond; ++k, ++sent) {
            const std::string datagram = "<13>event " + std::to_string(sent);
            ASSERT_EQ(::sendto(senders[static_cast<std::size_t>(sent % kSenders)].get(), datagram.data(),
                               datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                      static_cast<ssize_t>(datagram.size()));
        }
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    RecordProperty("datagramsPerSecond", static_cast<int>(sent / seconds));

    ASSERT_TRUE(waitForLines(server, static_cast<std::size_t>(sent), 60s))
        << storeLines(server.dataDirectory()).size() << " of " << sent << "\n"
        << server.errorOutput();
    struct stat st {};
    EXPECT_EQ(::stat(mark.c_str(), &st), 0) << "the resolver was never asked";
    const auto lines = storeLines(server.dataDirectory());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(sent));
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto event = parseStoreLine(lines[i]);
        ASSERT_TRUE(event) << lines[i];
        ASSERT_EQ(event->Message, "event " + std::to_string(i)) << "every event once, in order";
        char host[INET_ADDRSTRLEN];
        const std::uint32_t address = 0x7F000002u + static_cast<std::uint32_t>(i % kSenders);
        const std::uint32_t network = htonl(address);
        ::inet_ntop(AF_INET, &network, host, sizeof host);
        ASSERT_EQ(event->Host, host);
    }
    EXPECT_EQ(server.errorOutput().find("Failed to receive"), std::string::npos) << server.errorOutput();
}

} // namespace
} // namespace kp
