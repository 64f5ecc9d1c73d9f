/*
 * Runs the server end to end for a test mail. Settings send mail to a scripted SMTP peer on
 * localhost, then a server process is started. An "email" message sent through the server's pipe
 * must produce exactly the scripted SMTP conversation. It must also produce a delivery line in the
 * server's error output.
 */
#include "PipeMessage.h"
#include "ScriptedSmtpPeer.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "TempDir.h"

#include <csignal>
#include <gtest/gtest.h>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::ScriptedSmtpPeer;

TEST(ServerMailPipe, EmailMessageSendsATestMailAndReportsIt) {
    // Ignored so that writing to a closed socket or pipe returns an error instead of ending the
    // test process.
    std::signal(SIGPIPE, SIG_IGN);
    test::TempDir directory;
    // Each entry pairs what the client is expected to send with the peer's reply. The empty first
    // entry is the greeting sent on connect. The message's Date line is written as "*" to match
    // the masked received text.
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
                            "Content-Type: text/plain; charset=utf-8\r\n"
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
    // A short timeout keeps a stalled conversation from holding up the test.
    document["actionsEmailTimeout"] = 1;
    document["actionsEmailSender"] = "kp@example.org";
    ASSERT_TRUE(writeSettingsDocument(directory.file("Kestrelpoint.ini"), document));

    test::ServerProcess server("", directory.path());
    ASSERT_TRUE(server.waitUntilReady()) << server.errorOutput();
    const nlohmann::json message{{"Settings", "email"},
                                 {"Recipients", {"ops@example.org"}},
                                 {"Subject", "Kestrelpoint test"},
                                 {"Body", "This is a test."},
                                 {"Html", false}};
    ASSERT_TRUE(pipe_message::send(server.pipePath(), message)) << server.errorOutput();

    // Dates vary per run, so Date lines are masked before the comparison.
    EXPECT_EQ(ScriptedSmtpPeer::maskDateLines(peer.received()), peer.expected());
    // The surrounding line feeds make this match a whole line of output, not part of one.
    const std::string reported =
        "\nDelivered mail \"Kestrelpoint test\" to <ops@example.org> via localhost:" +
        std::to_string(peer.port()) + "\n";
    // Delivery happens after the pipe message is accepted, so the test polls for up to 10 seconds.
    EXPECT_TRUE(
        test::waitUntil([&] { return server.errorOutput().find(reported) != std::string::npos; }, 10s))
        << server.errorOutput();
}

} // namespace
} // namespace kp
