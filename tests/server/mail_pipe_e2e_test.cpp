#include "ChildProcess.h"
#include "PipeMessage.h"
#include "ScriptedSmtpPeer.h"
#include "SettingsDocument.h"

#include <arpa/inet.h>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::ChildProcess;
using test::ScriptedSmtpPeer;

// A UDP port nobody uses right now, so the server's receiver does not need port 514.
std::uint16_t freeUdpPort() {
    UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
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

TEST(ServerMailPipe, EmailMessageSendsATestMailAndReportsIt) {
    std::signal(SIGPIPE, SIG_IGN);
    std::string pattern = (std::filesystem::temp_directory_path() / "kp-e2e-mail-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    const std::string directory = pattern;

    ScriptedSmtpPeer peer({{"", {"220 peer.test ESMTP\r\n"}},
                           {"EHLO localhost\r\n", {"250 peer.test\r\n"}},
                           {"MAIL FROM:<kp@example.org>\r\n", {"250 ok\r\n"}},
                           {"RCPT TO:<ops@example.org>\r\n", {"250 ok\r\n"}},
                           {"DATA\r\n", {"354 go ahead\r\n"}},
                           {"Date: *\r\n"
                            "From: <kp@example.org>\r\n"
                            "To: <ops@example.org>\r\n"
                            "Subject: Kestrelpoint test\r\n"
                            "MIME-Version: 1.0\r\n"
                            "Content-Type: text/plain; charset=\"US-ASCII\"\r\n"
                            "Content-Transfer-Encoding: 7bit\r\n"
                            "\r\n"
                            "This is a test.\r\n"
                            "\r\n.\r\n",
                            {"250 queued\r\n"},
                            false,
                            true},
                           {"QUIT\r\n", {"221 bye\r\n"}}});

    nlohmann::json document = defaultSettingsDocument();
    document["actionsEmailServer"] = "localhost";
    document["actionsEmailPort"] = peer.port();
    document["actionsEmailTimeout"] = 1;
    document["actionsEmailSender"] = "kp@example.org";
    ASSERT_TRUE(writeSettingsDocument(directory + "/Kestrelpoint.ini", document));

    {
        ChildProcess server({KP_BINARY_DIR "/server/KestrelpointSrv"},
                            {"KESTRELPOINT_DIR=" + directory,
                             "KESTRELPOINT_PORT=" + std::to_string(freeUdpPort()),
                             "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + directory + "/no-bus"});
        const nlohmann::json message{{"Settings", "email"},
                                     {"Recipients", {"ops@example.org"}},
                                     {"Subject", "Kestrelpoint test"},
                                     {"Body", "This is a test."},
                                     {"Html", false}};
        // The pipe takes a message once the server has made it and waits on it.
        bool sent = false;
        for (auto until = std::chrono::steady_clock::now() + 10s;
             !sent && std::chrono::steady_clock::now() < until;) {
            sent = pipe_message::send(directory + "/Kestrelpoint.set", message);
            if (!sent) {
                std::this_thread::sleep_for(50ms);
            }
        }
        ASSERT_TRUE(sent) << server.seen(ChildProcess::Stream::Err);

        EXPECT_EQ(ScriptedSmtpPeer::maskDateLines(peer.received()), peer.expected());
        const auto line = server.waitForLine(ChildProcess::Stream::Err, "mail", 10s);
        ASSERT_TRUE(line) << server.seen(ChildProcess::Stream::Err);
        EXPECT_EQ(*line, "Delivered mail \"Kestrelpoint test\" to <ops@example.org> via localhost:" +
                             std::to_string(peer.port()));
    }
    std::filesystem::remove_all(directory);
}

} // namespace
} // namespace kp
