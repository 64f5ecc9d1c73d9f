// The built KestrelpointSrv as a process: temporary data directory, free port, private bus.
#include "BusSubscriber.h"
#include "Net.h"
#include "PipeMessage.h"
#include "PrivateBus.h"
#include "ServerProcess.h"
#include "Settings.h"
#include "SettingsDocument.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "TempDir.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::storeLines;
using test::waitUntil;

// The Set notification the bus should carry for a stored line, built from the line's own parsed
// fields; a line that does not parse gives an empty notification.
test::ReceivedNotification setOf(const std::string& line) {
    const auto e = parseStoreLine(line);
    if (!e) {
        return {};
    }
    return {"Set", std::string(e->Date), std::string(e->Priority), std::string(e->Host),
            std::string(e->Message)};
}

class ServerE2e : public ::testing::Test {
protected:
    // True once the day files hold at least count lines, false when timeout passes first, so tests
    // that need an exact count check it afterwards.
    bool waitForLines(const test::ServerProcess& server, std::size_t count,
                      std::chrono::milliseconds timeout = 20s) {
        return waitUntil([&] { return storeLines(server.dataDirectory()).size() >= count; }, timeout);
    }
};

// Three real clients in turn, each awaited before the next so the store's order is known; each
// line must match its client, and the bus must carry one Set per line, equal to it, in the same
// order.
TEST_F(ServerE2e, LoggerAndPythonDatagramsBecomeLinesAndSetSignalsInOrder) {
    test::PrivateBus bus;
    test::BusSubscriber subscriber(bus.address());
    test::ServerProcess server(bus.address());
    ASSERT_TRUE(server.waitUntilReady());
    const std::string port = std::to_string(server.port());

    ASSERT_EQ(test::runToEnd(
                  {"logger", "-n", "127.0.0.1", "-P", port, "-d", "--rfc3164", "-t", "app", "disk full"}),
              0);
    ASSERT_TRUE(waitForLines(server, 1));
    // RFC 5424, logger's default, without the time-quality element whose values vary by machine.
    ASSERT_EQ(test::runToEnd({"logger", "-n", "127.0.0.1", "-P", port, "-d", "-p", "local1.info",
                              "--rfc5424=notq", "-t", "app", "--id=812", "--msgid", "ID47", "--sd-id",
                              "exampleSDID@32473", "--sd-param", "iut=\"3\"", "five424"}),
              0);
    ASSERT_TRUE(waitForLines(server, 2));
    const std::string python = "import logging, logging.handlers\n"
                               "h = logging.handlers.SysLogHandler(address=('127.0.0.1', " +
                               port +
                               "))\n"
                               "l = logging.getLogger('kp'); l.addHandler(h); l.warning('hello, world')\n";
    ASSERT_EQ(test::runToEnd({"python3", "-c", python}), 0);
    ASSERT_TRUE(waitForLines(server, 3));

    const auto lines = storeLines(server.dataDirectory());
    ASSERT_EQ(lines.size(), 3u);
    const auto first = parseStoreLine(lines[0]);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->Priority, "User.Notice");
    EXPECT_EQ(first->Host, "127.0.0.1");
    EXPECT_TRUE(first->Message.ends_with("app: disk full")) << first->Message; // timestamp stripped
    // Whole epoch seconds, which are ten digits for any current time.
    EXPECT_EQ(first->Date.size(), 10u);
    const auto second = parseStoreLine(lines[1]);
    EXPECT_EQ(second->Priority, "Loacl1.Informational");
    // The header read: "HOSTNAME APP-NAME[PROCID]: MSGID SD MSG", the sender's timestamp gone.
    const std::string_view tail = R"( app[812]: ID47 [exampleSDID@32473 iut="3"] five424)";
    ASSERT_TRUE(second->Message.ends_with(tail)) << second->Message;
    // What comes before the tail is the sender's host-name field, which must be one non-empty
    // word.
    const std::string_view hostName = second->Message.substr(0, second->Message.size() - tail.size());
    EXPECT_FALSE(hostName.empty() || hostName.find(' ') != std::string_view::npos) << second->Message;
    EXPECT_EQ(second->Date.size(), 10u);
    const auto third = parseStoreLine(lines[2]);
    EXPECT_EQ(third->Priority, "User.Warning");
    EXPECT_EQ(third->Message, "hello, world"); // the trailing NUL is dropped

    ASSERT_TRUE(subscriber.waitFor(3, 10s));
    const auto notes = subscriber.received();
    ASSERT_EQ(notes.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(notes[i], setOf(lines[i]));
    }
    EXPECT_EQ(subscriber.malformed(), 0u);
}

// Host names start off: the first line carries the address. Once hostsDisplay is set in the
// document and a read command is sent through the pipe, lines from the same sender must carry the
// name getnameinfo gives.
TEST_F(ServerE2e, ReadThroughThePipeTogglesHostNames) {
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char name[NI_MAXHOST];
    // NI_NAMEREQD makes the lookup fail instead of giving the numeric form, so the test only runs
    // where loopback has a real name.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback, name, sizeof name, nullptr, 0,
                      NI_NAMEREQD) != 0) {
        GTEST_SKIP() << "127.0.0.1 has no name here";
    }
    test::ServerProcess server("");
    ASSERT_TRUE(server.waitUntilReady());
    test::UdpSender sender(server.port());
    sender.send("<13>by address");
    ASSERT_TRUE(waitForLines(server, 1));
    EXPECT_EQ(parseStoreLine(storeLines(server.dataDirectory())[0])->Host, "127.0.0.1");

    auto document = loadSettingsDocument(server.settingsPath()).object;
    // Pins the number of keys in the document found at settingsPath before it is edited.
    ASSERT_EQ(document.size(), 39u);
    document["hostsDisplay"] = true;
    ASSERT_TRUE(writeSettingsDocument(server.settingsPath(), document));
    ASSERT_TRUE(pipe_message::send(server.pipePath(), pipe_message::readCommand()));
    // The reload happens on the server's own time: probe until a line carries the name.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each probe stores a new line, so the newest line shows whether the reload has taken
            // effect; the earlier wait ensured lines is never empty here.
            sender.send("<13>by name");
            std::this_thread::sleep_for(20ms);
            const auto lines = storeLines(server.dataDirectory());
            return parseStoreLine(lines.back())->Host == name;
        },
        10s));
}

// A datagram from `from` (a loopback address) to 127.0.0.1:port.
bool sendFrom(const char* from, std::uint16_t port, std::string_view datagram) {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &address.sin_addr);
    if (::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        return false;
    }
    // The same struct becomes the destination: only the address and port change, the family stays.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    return ::sendto(fd.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                    sizeof address) == static_cast<ssize_t>(datagram.size());
}

// The reverse name comes from whoever runs the sender's reverse zone. nss_wrapper stands in for the
// resolver with a hosts file of its own, so the server's real lookup gets the answer under test.
// Names are looked up beside the receiver, one sender after the other: once a second sender's
// name is stored, the first one's answer is in.
TEST_F(ServerE2e, OnlyAProperReverseNameIsStoredInPlaceOfTheAddress) {
    struct Case {
        std::string answer;
        std::string stored;
    };
    for (const Case& c :
         {Case{"evil,Emergency,spoofed", "127.0.0.1"}, Case{"kp-test.example", "kp-test.example"}}) {
        SCOPED_TRACE(c.answer);
        test::TempDir dir;
        std::ofstream(dir.file("hosts")) << "127.0.0.1 " << c.answer << "\n127.0.0.2 second.example\n";
        auto document = defaultSettingsDocument();
        document["hostsDisplay"] = true;
        ASSERT_TRUE(writeSettingsDocument(dir.file("Kestrelpoint.ini"), document));
        // The sanitizers' runtime refuses libc opened with RTLD_DEEPBIND.
        test::ServerProcess server("", dir.path(),
                                   {{"LD_PRELOAD", "libnss_wrapper.so"},
                                    {"NSS_WRAPPER_DISABLE_DEEPBIND", "1"},
                                    {"NSS_WRAPPER_HOSTS", dir.file("hosts")}});
        ASSERT_TRUE(server.waitUntilReady()) << server.errorOutput();
        // Priority 8 is facility 1 times 8 plus severity 0, the User.Emergency checked below.
        ASSERT_TRUE(sendFrom("127.0.0.1", server.port(), "<8>Dec  7 12:34:56 asks for the name"));
        ASSERT_TRUE(waitForLines(server, 1)) << server.errorOutput();
        ASSERT_TRUE(waitUntil(
            [&] {
                sendFrom("127.0.0.2", server.port(), "<13>second");
                std::this_thread::sleep_for(20ms);
                return parseStoreLine(storeLines(dir.path()).back())->Host == "second.example";
            },
            10s));
        // Sent after the second sender's name appeared, so the first sender's answer is already in
        // and this line's host shows what the server made of it.
        ASSERT_TRUE(sendFrom("127.0.0.1", server.port(), "<8>Dec  7 12:34:56 the message"));
        ASSERT_TRUE(waitUntil(
            [&] { return parseStoreLine(storeLines(dir.path()).back())->Message == "the message"; }, 10s));
        const auto lines = storeLines(dir.path());
        const auto event = parseStoreLine(lines.back());
        ASSERT_TRUE(event);
        EXPECT_EQ(event->Priority, "User.Emergency");
        EXPECT_EQ(event->Host, c.stored);
    }
}

// Deletes the whole data directory under a running server: the next event recreates it and is its
// only line. The server has no bus address here, and its error output must name the system bus
// once across both events.
TEST_F(ServerE2e, DeletedDirectoryIsRecreatedByTheNextEventAndAMissingBusIsReportedOnce) {
    test::ServerProcess server("");
    ASSERT_TRUE(server.waitUntilReady());
    test::UdpSender sender(server.port());
    sender.send("<13>before");
    ASSERT_TRUE(waitForLines(server, 1));
    std::filesystem::remove_all(server.dataDirectory());
    sender.send("<13>after");
    ASSERT_TRUE(waitForLines(server, 1));
    const auto lines = storeLines(server.dataDirectory());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(parseStoreLine(lines[0])->Message, "after");
    const std::string errors = server.errorOutput();
    std::size_t busLines = 0;
    // Counts matches by restarting the search one character past each one.
    for (std::size_t at = 0; (at = errors.find("system bus", at)) != std::string::npos; ++at) {
        ++busLines;
    }
    EXPECT_EQ(busLines, 1u) << errors;
}

// A settings file that is not JSON is reported by its path and left byte for byte, and the
// directory is not treated as new: the existing day file keeps its line.
TEST_F(ServerE2e, UndecodableSettingsDocumentIsReportedKeptAndNotTakenForAFirstStart) {
    test::TempDir dir;
    std::ofstream(dir.file("Kestrelpoint.ini")) << "bplist00 garbage";
    std::ofstream(dir.file("2026-01-01.log")) << "1,User.Notice,h,kept\n";
    test::ServerProcess server("", dir.path());
    ASSERT_TRUE(server.waitUntilReady());
    EXPECT_NE(server.errorOutput().find("Failed to read settings document " + dir.file("Kestrelpoint.ini")),
              std::string::npos)
        << server.errorOutput();
    std::ifstream in(dir.file("Kestrelpoint.ini"));
    std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(content, "bplist00 garbage");
    EXPECT_EQ(storeLines(dir.path()).size(), 1u);
}

// A "read" while the document is gone (deleted, or a symbolic link whose file is gone) must neither
// wipe the store nor drop the settings in force; it says what it found.
TEST_F(ServerE2e, AReadWithoutADocumentKeepsTheStoreAndTheSettings) {
    // Each variant runs against its own fresh server.
    for (const bool danglingLink : {false, true}) {
        SCOPED_TRACE(danglingLink ? "dangling link" : "deleted");
        test::ServerProcess server("");
        ASSERT_TRUE(server.waitUntilReady());
        test::UdpSender sender(server.port());
        sender.send("<13>stored before");
        ASSERT_TRUE(waitForLines(server, 1));
        // An exclude filter in force shows whether the settings survive the reload.
        auto document = loadSettingsDocument(server.settingsPath()).object;
        // Excludes messages that begin with "drop" from any address, since a mask of 0 matches
        // every IP.
        document["excludeFiltersArray"] = nlohmann::json::array(
            {{{"IP", "0.0.0.0"}, {"Mask", "0"}, {"Facility", "*"}, {"Severity", "*"}, {"Message", "drop*"}}});
        ASSERT_TRUE(writeSettingsDocument(server.settingsPath(), document));
        ASSERT_TRUE(pipe_message::send(server.pipePath(), pipe_message::readCommand()));
        // The filter is in force once a round ends with "kept probe" as both of the last two
        // lines: the drop probe sent between them was excluded.
        ASSERT_TRUE(waitUntil(
            [&] {
                sender.send("<13>drop probe");
                sender.send("<13>kept probe");
                std::this_thread::sleep_for(20ms);
                const auto lines = storeLines(server.dataDirectory());
                return lines.size() >= 3 && parseStoreLine(lines.back())->Message == "kept probe" &&
                       parseStoreLine(lines[lines.size() - 2])->Message == "kept probe";
            },
            10s));

        // Both variants leave settingsPath unreadable: the file removed, or replaced by a link to
        // a file that does not exist.
        std::filesystem::remove(server.settingsPath());
        if (danglingLink) {
            ASSERT_EQ(
                ::symlink((server.dataDirectory() + "/gone.ini").c_str(), server.settingsPath().c_str()), 0);
        }
        ASSERT_TRUE(pipe_message::send(server.pipePath(), pipe_message::readCommand()));
        ASSERT_TRUE(waitUntil(
            [&] { return server.errorOutput().find("keeping the settings in force") != std::string::npos; },
            10s))
            << server.errorOutput();
        // Of the next two sends only "stored after" may be stored; the 100 ms pause gives a
        // wrongly stored extra line time to show up.
        const std::size_t before = storeLines(server.dataDirectory()).size();
        sender.send("<13>drop after");
        sender.send("<13>stored after");
        ASSERT_TRUE(waitForLines(server, before + 1));
        std::this_thread::sleep_for(100ms);
        const auto lines = storeLines(server.dataDirectory());
        ASSERT_EQ(lines.size(), before + 1) << "the exclude filter is still in force";
        // The first line is still the one from before: the store was not wiped.
        EXPECT_EQ(parseStoreLine(lines.front())->Message, "stored before");
        EXPECT_EQ(parseStoreLine(lines.back())->Message, "stored after");
        EXPECT_NE(server.errorOutput().find("Failed to read settings document " + server.settingsPath()),
                  std::string::npos);
        struct stat st {};
        // The missing document stays missing after the read.
        EXPECT_EQ(::stat(server.settingsPath().c_str(), &st), -1)
            << "no default document written on a reload";
    }
}

// A second server on a port in use must neither take the datagrams nor stay silent: it reports the
// failed bind and retries, and takes over once the port is free.
TEST_F(ServerE2e, ASecondServerOnTheSamePortReportsTheBindAndLeavesTheFirstReceiving) {
    test::ServerProcess first("");
    ASSERT_TRUE(first.waitUntilReady());
    const std::string port = std::to_string(first.port());
    // KESTRELPOINT_PORT forces the second server onto the first one's port.
    test::ServerProcess second("", {}, {{"KESTRELPOINT_PORT", port}});
    ASSERT_TRUE(waitUntil(
        [&] { return second.errorOutput().find("Failed to bind UDP port " + port) != std::string::npos; },
        10s))
        << second.errorOutput();

    test::UdpSender sender(first.port());
    for (int i = 0; i < 20; ++i) {
        sender.send("<13>for the first " + std::to_string(i));
    }
    ASSERT_TRUE(waitForLines(first, 20));
    std::this_thread::sleep_for(100ms);
    EXPECT_EQ(storeLines(first.dataDirectory()).size(), 20u);
    EXPECT_TRUE(storeLines(second.dataDirectory()).empty());
    // The second never logged that it is receiving, so it has not bound the port.
    EXPECT_EQ(second.errorOutput().find("Receiving syslog"), std::string::npos) << second.errorOutput();

    // Stopping the first frees the port; the second's retries must then bind it within 20 seconds.
    first.process().stop();
    ASSERT_TRUE(second.waitUntilReady(20s)) << second.errorOutput();
    sender.send("<13>for the second");
    ASSERT_TRUE(waitForLines(second, 1));
    EXPECT_EQ(parseStoreLine(storeLines(second.dataDirectory()).at(0))->Message, "for the second");
}

// Two different bad documents in a row are two messages: the rate limit holds back repeats only.
TEST_F(ServerE2e, EachDifferentFailureIsReportedWithinTheRateLimit) {
    test::ServerProcess server("");
    ASSERT_TRUE(server.waitUntilReady());
    const std::string failed = "Failed to read settings document " + server.settingsPath() + ": it ";
    auto count = [&](const std::string& text) {
        const std::string errors = server.errorOutput();
        std::size_t n = 0;
        for (std::size_t at = 0; (at = errors.find(text, at)) != std::string::npos; ++at) {
            ++n;
        }
        return n;
    };
    for (const char* content : {"not json", ""}) {
        std::ofstream(server.settingsPath()) << content;
        ASSERT_TRUE(pipe_message::send(server.pipePath(), pipe_message::readCommand()));
        // The two contents fail for two different reasons, each of which must appear once even
        // though they come close together.
        const std::string said = failed + (*content == '\0' ? "is empty" : "is not a JSON object");
        ASSERT_TRUE(waitUntil([&] { return count(said) == 1; }, 10s)) << server.errorOutput();
    }
    // Exactly two reports in all: neither failure was repeated.
    EXPECT_EQ(count(failed), 2u) << server.errorOutput();
    // Only the fixed start of this line is matched, as the granted figure depends on the kernel.
    EXPECT_NE(server.errorOutput().find("asked for 64 MiB, the kernel granted "), std::string::npos)
        << server.errorOutput();
}

// "exec 7>Kestrelpoint.set" in one shell, then a "read" from another: the server must not wait for
// the first writer to close before it reloads.
TEST_F(ServerE2e, AWriterKeepingThePipeOpenHoldsBackNoRead) {
    test::ServerProcess server("");
    ASSERT_TRUE(server.waitUntilReady());
    // O_NONBLOCK makes the open fail rather than wait if nobody had the pipe open for reading; the
    // assert below shows the server does.
    UniqueFd holder(::open(server.pipePath().c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(holder);
    // Leaves an unfinished command in the pipe before a second writer sends a complete read.
    const std::string half = R"({"Settings":)";
    ASSERT_EQ(::write(holder.get(), half.data(), half.size()), static_cast<ssize_t>(half.size()));
    std::ofstream(server.settingsPath()) << "not json";
    ASSERT_EQ(test::runToEnd({"sh", "-c", R"(printf '{"Settings":"read"}' > "$0")", server.pipePath()}), 0);
    // The report about the invalid document shows the read was acted on while the holder still has
    // the pipe open.
    EXPECT_TRUE(waitUntil(
        [&] {
            return server.errorOutput().find("Failed to read settings document " + server.settingsPath() +
                                             ": it is not a JSON object") != std::string::npos;
        },
        10s))
        << server.errorOutput();
}

// Under systemd (Type=notify) the server says READY=1 once, when its socket is bound and the command
// pipe exists.
TEST_F(ServerE2e, ReportsReadinessToTheServiceManagerOnceListening) {
    test::TempDir dir;
    const std::string socketPath = dir.file("notify");
    UniqueFd notify(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copies one byte less than sun_path holds, so the zeroed last byte always ends the path.
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(::bind(notify.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    test::ServerProcess server("", {}, {{"NOTIFY_SOCKET", socketPath}});
    pollfd p{notify.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&p, 1, 10000), 1);
    char message[256] = {};
    // The buffer is zeroed and recv reads one byte short, so the datagram is a terminated string,
    // and it must be exactly READY=1.
    ASSERT_GT(::recv(notify.get(), message, sizeof message - 1, 0), 0);
    EXPECT_STREQ(message, "READY=1");
    struct stat st {};
    EXPECT_EQ(::stat(server.pipePath().c_str(), &st), 0);
    EXPECT_NE(server.errorOutput().find("Receiving syslog on UDP port"), std::string::npos);
}

// The removal pass of the running server announces each event it takes out as a "Remove" on the
// bus, oldest file first and in line order, with the line's own texts; kept lines stay unannounced.
TEST_F(ServerE2e, RemovalPassAnnouncesEachRemovedEventOnTheBusInOrder) {
    test::TempDir dir;
    nlohmann::json document = defaultSettingsDocument();
    // Every severity gets a one-minute limit.
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        document[kRemovalKeys[i]] = 1;
        document[kRemovalUnitKeys[i]] = 0; // minutes
    }
    ASSERT_TRUE(writeSettingsDocument(dir.file("Kestrelpoint.ini"), document));
    const auto now =
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    // Dates follow the real clock, since the running server's pass uses it.
    auto line = [&](long ageSeconds, const std::string& rest) {
        return std::to_string(now - ageSeconds) + "," + rest;
    };
    const std::vector<std::string> older = {line(3 * 86400, "Mail.Error,10.0.0.7,queue, stuck"),
                                            line(3 * 86400, "Unknown,printer,no priority")};
    // Ages of 120 and 61 seconds are past the one-minute limit and 10 is not, so only the middle
    // line stays.
    const std::vector<std::string> newer = {line(120, "Local7.Debug,10.0.0.8,link up"),
                                            line(10, "Kernel.Warning,10.0.0.9,young, kept"),
                                            line(61, "User.Notice,10.0.0.9,just past a minute")};
    std::ofstream(dir.file("2026-01-01.log")) << older[0] << "\n" << older[1] << "\n";
    std::ofstream(dir.file("2026-01-02.log")) << newer[0] << "\n" << newer[1] << "\n" << newer[2] << "\n";

    test::PrivateBus bus;
    test::BusSubscriber subscriber(bus.address());
    test::ServerProcess server(bus.address(), dir.path());
    // Four Removes: both older lines and two of the newer ones; the pause after the wait lets any
    // extra notification show.
    ASSERT_TRUE(subscriber.waitFor(4, 20s)) << server.errorOutput();
    std::this_thread::sleep_for(200ms); // anything extra would show up now

    std::vector<test::ReceivedNotification> expected;
    for (const auto& removed : {older[0], older[1], newer[0], newer[2]}) {
        // A Remove carries the same fields as the Set of its line; only the type differs.
        auto n = setOf(removed);
        n.Type = "Remove";
        expected.push_back(n);
    }
    EXPECT_EQ(subscriber.received(), expected);
    EXPECT_EQ(subscriber.malformed(), 0u);
    EXPECT_EQ(storeLines(dir.path()), std::vector<std::string>{newer[1]});
    // The older file lost every line, so it is deleted rather than left empty.
    EXPECT_FALSE(std::filesystem::exists(dir.file("2026-01-01.log")));
}

// Sends `count` datagrams "<13>seq N" quickly but below what a default socket buffer holds.
void sendSequence(std::uint16_t port, int from, int count) {
    test::UdpSender sender(port);
    for (int i = from; i < from + count; ++i) {
        sender.send("<13>seq " + std::to_string(i));
        // A 1 ms pause after every 200th datagram (i = 199, 399, and on) keeps the burst short.
        if (i % 200 == 199) {
            std::this_thread::sleep_for(1ms);
        }
    }
}

// A hundred thousand numbered datagrams: each is stored and notified exactly once and in order,
// each notification equals its line, and they arrive in fewer signals than notifications.
TEST_F(ServerE2e, BatchedSignalCarriesEveryNotificationOnceAndInOrder) {
    test::PrivateBus bus;
    test::BusSubscriber subscriber(bus.address());
    test::ServerProcess server(bus.address());
    ASSERT_TRUE(server.waitUntilReady());
    constexpr int kCount = 100000;
    sendSequence(server.port(), 0, kCount);
    ASSERT_TRUE(waitForLines(server, kCount, 60s));
    ASSERT_TRUE(subscriber.waitFor(kCount, 60s)) << subscriber.received().size();
    std::this_thread::sleep_for(200ms); // anything extra would show up now
    const auto notes = subscriber.received();
    const auto lines = storeLines(server.dataDirectory());
    ASSERT_EQ(notes.size(), static_cast<std::size_t>(kCount));
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCount));
    for (int i = 0; i < kCount; ++i) {
        const auto& n = notes[static_cast<std::size_t>(i)];
        ASSERT_EQ(n.Message, "seq " + std::to_string(i));
        ASSERT_EQ(n, setOf(lines[static_cast<std::size_t>(i)]));
    }
    EXPECT_LT(subscriber.signals(), static_cast<std::size_t>(kCount)) << "notifications travel in batches";
    EXPECT_EQ(subscriber.malformed(), 0u);
}

// The console's deletion and the removal pass rewrite or delete day files under flock from
// another process while the server keeps the file open: no later line may be lost.
TEST_F(ServerE2e, DayFileRewrittenOrDeletedByAnotherProcessLosesNoLaterLine) {
    test::ServerProcess server("");
    ASSERT_TRUE(server.waitUntilReady());
    test::UdpSender(server.port()).send("<13>seq 0");
    ASSERT_TRUE(waitForLines(server, 1));
    // The first line makes the day file exist, so the rewriter has a path before the stream
    // starts.
    const std::string path = listStoreFiles(server.dataDirectory()).at(0);
    constexpr int kCount = 30000;
    std::atomic<bool> done{false};
    std::multiset<std::string> removed;
    int deletions = 0;
    int rewrites = 0;
    // Every third round takes every line, which deletes the file, and other rounds take the lines
    // ending in '7'. Taken lines join removed only when the rewrite or deletion succeeded, so
    // store plus removed should hold each datagram once.
    std::thread rewriter([&] {
        for (int round = 1; !done; ++round) {
            std::vector<std::string> taken;
            const auto result = rewriteLocked(path, [&](std::string_view line) {
                                    if (round % 3 == 0 || line.ends_with('7')) {
                                        taken.emplace_back(line);
                                        return false;
                                    }
                                    return true;
                                }).result;
            if (result == RewriteResult::Deleted || result == RewriteResult::Rewritten) {
                removed.insert(taken.begin(), taken.end());
            }
            deletions += result == RewriteResult::Deleted;
            rewrites += result == RewriteResult::Rewritten;
            std::this_thread::sleep_for(2ms);
        }
    });
    sendSequence(server.port(), 1, kCount - 1);
    // Lines still arriving would make the count below a guess: wait until the store is quiet.
    std::size_t last = 0;
    // Quiet means ten polls in a row, 50 ms apart, with the same total count.
    for (int quiet = 0; quiet < 10;) {
        std::this_thread::sleep_for(50ms);
        const std::size_t now = storeLines(server.dataDirectory()).size() + removed.size();
        quiet = now == last ? quiet + 1 : 0;
        last = now;
    }
    done = true;
    rewriter.join();
    std::set<std::string> messages;
    std::size_t total = 0;
    auto take = [&](const std::string& line) {
        ++total;
        messages.insert(std::string(parseStoreLine(line)->Message));
    };
    for (const auto& line : removed) {
        take(line);
    }
    for (const auto& line : storeLines(server.dataDirectory())) {
        take(line);
    }
    // An equal total and as many distinct messages mean no line was lost or duplicated; the counts
    // of deletions and rewrites show both paths ran.
    EXPECT_EQ(total, static_cast<std::size_t>(kCount));
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kCount));
    EXPECT_GT(deletions, 0);
    EXPECT_GT(rewrites, 0);
}

// The udp tables' drop counter of a local port (the server's socket is an IPv6 one, on a host
// without IPv6 an IPv4 one), or -1.
long kernelDrops(std::uint16_t port) {
    for (const char* table : {"/proc/net/udp6", "/proc/net/udp"}) {
        std::ifstream in(table);
        std::string line;
        // The first line is the column header.
        std::getline(in, line);
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string slot, local;
            fields >> slot >> local;
            // The local address ends in ":PORT" in hex: "0100007F:2F59" gives the port 12121.
            if (std::stoul(local.substr(local.find(':') + 1), nullptr, 16) == port) {
                std::string field;
                std::vector<std::string> all;
                while (fields >> field) {
                    all.push_back(field);
                }
                // The drop count is the row's last column.
                return std::stol(all.back());
            }
        }
    }
    return -1;
}

// The count of kernel drops status.json gives, or -1 while it has none.
long statusKernelDrops(const std::string& dataDirectory) {
    std::ifstream in(dataDirectory + "/status.json");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string key = "\"kernelDropped\":";
    const std::size_t at = text.find(key);
    // stol skips leading spaces and stops at the first non-digit, so "\"kernelDropped\": 12,"
    // gives 12.
    return at == std::string::npos ? -1 : std::stol(text.substr(at + key.size()));
}

// Freezes the server with SIGSTOP and floods its socket until the kernel's table shows drops;
// after SIGCONT the server must report the full buffer and count the drops in status.json and
// metrics.prom.
TEST_F(ServerE2e, DatagramsTheKernelDroppedAreReportedAndCountedInTheStatus) {
    test::ServerProcess server("");
    ASSERT_TRUE(server.waitUntilReady());
    server.process().signal(SIGSTOP);
    test::UdpSender sender(server.port());
    const std::string datagram = "<13>" + std::string(1000, 'x');
    // The counter is checked after each thousand datagrams, so the flood stops soon after the
    // first drop, or at two million at most.
    for (int i = 0; i < 2000000 && kernelDrops(server.port()) <= 0; i += 1000) {
        for (int k = 0; k < 1000; ++k) {
            sender.send(datagram);
        }
    }
    ASSERT_GT(kernelDrops(server.port()), 0);
    server.process().signal(SIGCONT);
    EXPECT_TRUE(waitUntil(
        [&] { return server.errorOutput().find("socket buffer was full") != std::string::npos; }, 30s))
        << server.errorOutput();
    EXPECT_TRUE(waitUntil([&] { return statusKernelDrops(server.dataDirectory()) > 0; }, 30s))
        << test::readFile(server.dataDirectory() + "/status.json");
    EXPECT_NE(
        test::readFile(server.dataDirectory() + "/metrics.prom").find("kestrelpoint_kernel_dropped_total "),
        std::string::npos);
}

} // namespace
} // namespace kp
