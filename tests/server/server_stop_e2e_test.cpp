// The built KestrelpointSrv stopped by a signal, as systemd stops it, while it has work in hand.
#include "BusSubscriber.h"
#include "Net.h"
#include "PipeMessage.h"
#include "PrivateBus.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "TempDir.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;

std::string sequenceText(int n) {
    char text[32];
    std::snprintf(text, sizeof text, "seq %06d", n);
    return text;
}

std::string fileText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits for the server to end; its wait status, or -1 when it still runs after `timeout`.
int waitForExit(test::ServerProcess& server, std::chrono::milliseconds timeout) {
    if (!test::waitUntil([&] { return !server.process().running(); }, timeout)) {
        return -1;
    }
    return server.process().stop(); // reaped already: the status
}

// Sends "seq 000001", "seq 000002", ... at about 20,000 a second (200 every 10 ms) and stops the
// server with SIGTERM once `signalAfter` are sent, sending on until it has exited. Returns the
// wait status.
int streamAndStop(test::ServerProcess& server, int signalAfter) {
    test::UdpSender sender(server.port());
    auto next = std::chrono::steady_clock::now();
    int sent = 0;
    while (sent < signalAfter || server.process().running()) {
        for (int i = 0; i < 200; ++i) {
            // Refused once the server has closed its socket; never before the signal.
            if (!sender.send("<13>" + sequenceText(++sent)) && sent <= signalAfter) {
                return -1;
            }
        }
        if (sent == signalAfter) {
            server.process().signal(SIGTERM);
        }
        next += 10ms;
        std::this_thread::sleep_until(next);
        if (sent > signalAfter + 400000) {
            return -1; // 20 s after the signal: it did not stop
        }
    }
    return server.process().stop();
}

test::ReceivedNotification announced(const EventView& event) {
    return {"Set", std::string(event.Date), std::string(event.Priority), std::string(event.Host),
            std::string(event.Message)};
}

// What the store must hold after a stop in the middle of a stream: the stream's first lines, in
// order, each whole, none missing in between; and each of them announced on the bus, once.
TEST(ServerStop, SigtermMidStreamExitsZeroWithExactlyTheFirstLinesOfTheStreamStoredWhole) {
    test::PrivateBus bus;
    test::BusSubscriber subscriber(bus.address());
    test::ServerProcess server(bus.address());
    ASSERT_TRUE(server.waitUntilReady()) << server.errorOutput();
    constexpr int kSignalAfter = 40000; // two seconds of the stream
    const int status = streamAndStop(server, kSignalAfter);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << server.errorOutput();
    EXPECT_EQ(WEXITSTATUS(status), 0) << server.errorOutput();

    const auto files = listStoreFiles(server.dataDirectory());
    ASSERT_FALSE(files.empty());
    for (const auto& file : files) {
        const std::string text = fileText(file);
        EXPECT_TRUE(text.empty() || text.back() == '\n') << file << " ends in the middle of a line";
    }
    const auto lines = test::storeLines(server.dataDirectory());
    // What the kernel took before the signal is the server's to store.
    EXPECT_GE(lines.size(), static_cast<std::size_t>(kSignalAfter));
    // Sent before the server exited; the bus may still be delivering them.
    EXPECT_TRUE(subscriber.waitFor(lines.size(), 20s))
        << subscriber.received().size() << " of " << lines.size();
    std::this_thread::sleep_for(200ms); // anything extra would show up now
    const auto notes = subscriber.received();
    ASSERT_EQ(notes.size(), lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const auto event = parseStoreLine(lines[i]);
        ASSERT_TRUE(event) << "line " << i << " is not a whole event: " << lines[i];
        ASSERT_EQ(event->Message, sequenceText(static_cast<int>(i) + 1)) << "line " << i;
        ASSERT_EQ(notes[i], announced(*event)) << "line " << i;
    }
    EXPECT_EQ(server.errorOutput().find("Failed to store"), std::string::npos) << server.errorOutput();
    EXPECT_EQ(server.errorOutput().find("Failed to receive"), std::string::npos) << server.errorOutput();
}

// Mail that a silent server holds up gets a few seconds at the stop, not its minute-long time-outs.
TEST(ServerStop, SigintWithMailHeldUpByASilentServerExitsZeroAfterTheMailGrace) {
    test::SilentTcpServer mailServer;
    ASSERT_NE(mailServer.port(), 0);
    test::TempDir directory;
    nlohmann::json document = defaultSettingsDocument();
    document["actionsEmailServer"] = "127.0.0.1";
    document["actionsEmailPort"] = mailServer.port();
    document["actionsEmailTimeout"] = 1;
    document["actionsEmailSender"] = "kp@example.org";
    ASSERT_TRUE(writeSettingsDocument(directory.file("Kestrelpoint.ini"), document));
    test::ServerProcess server("", directory.path());
    ASSERT_TRUE(server.waitUntilReady()) << server.errorOutput();
    for (int i = 0; i < 10; ++i) {
        const nlohmann::json mail{{"Settings", "email"},
                                  {"Recipients", {"ops@example.org"}},
                                  {"Subject", "held up " + std::to_string(i)},
                                  {"Body", "."},
                                  {"Html", false}};
        ASSERT_TRUE(pipe_message::send(server.pipePath(), mail));
    }
    std::this_thread::sleep_for(500ms); // the pipe's messages become queued mail

    ASSERT_TRUE(server.process().signal(SIGINT));
    const int status = waitForExit(server, 30s);
    ASSERT_TRUE(WIFEXITED(status)) << "status " << status << "\n" << server.errorOutput();
    EXPECT_EQ(WEXITSTATUS(status), 0) << server.errorOutput();
    const std::string said = server.errorOutput();
    EXPECT_TRUE(said.find("queued mails at stop") != std::string::npos ||
                said.find("the server stopped in the") != std::string::npos)
        << said;
}

} // namespace
} // namespace kp
