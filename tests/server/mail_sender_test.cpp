/*
 * Tests SmtpMailSender with ScriptedSmtpPeer, a peer set up from a script of steps that pair
 * client text with server replies, and with a TCP server that never speaks. The PipeMail fixture
 * writes a settings document into a fresh temporary directory, loads it with SettingsHolder, and
 * passes one JSON pipe message through CommandPipe to the sender. It returns the lines the
 * ErrorReporter printed, and the tests compare those lines and the bytes the peer received with
 * what they expect. SwitchedSettings lets a test replace the Settings snapshot between mails. The
 * last test checks that stop() ends stuck sessions after its grace and counts the mails it drops.
 */
#include "CaseName.h"
#include "Net.h"
#include "ScriptedSmtpPeer.h"
#include "SettingsDocument.h"
#include "UniqueFd.h"
#include "daemon/CommandPipe.h"
#include "daemon/SettingsHolder.h"
#include "mail/SmtpMailSender.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>

namespace kp {
namespace {

using test::ScriptedSmtpPeer;
using Step = ScriptedSmtpPeer::Step;

// The MIME-Version line that each expected message carries right after its Subject line.
const std::string kHeaderEnd = "MIME-Version: 1.0\r\n";

// A data directory whose settings document points the mail sender at a scripted peer.
class PipeMail : public ::testing::Test {
protected:
    // SIGPIPE is ignored so a peer that closes early produces a write error instead of ending the
    // process.
    static void SetUpTestSuite() { std::signal(SIGPIPE, SIG_IGN); }

    void SetUp() override {
        // mkdtemp replaces the XXXXXX in place, so the pattern must live in a writable buffer; a
        // failed ASSERT here stops the test before it runs.
        std::string pattern = (std::filesystem::temp_directory_path() / "kp-mail-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        directory_ = pattern;
    }
    // Also removes the settings document the test wrote.
    void TearDown() override { std::filesystem::remove_all(directory_); }

    // Runs one pipe message through a CommandPipe whose mail server is `peer`; returns the lines
    // written to standard error.
    std::vector<std::string> handle(ScriptedSmtpPeer& peer, const nlohmann::json& message) {
        // Starts from the default document and overrides only the mail keys; the port is known
        // only once the peer is listening.
        nlohmann::json document = defaultSettingsDocument();
        document["actionsEmailServer"] = "localhost";
        document["actionsEmailPort"] = peer.port();
        document["actionsEmailTimeout"] = 1;
        document["actionsEmailSender"] = "kp@example.org";
        // EXPECT, not ASSERT: Google Test's fatal assertions work only in functions that return
        // void, and handle returns the lines.
        EXPECT_TRUE(writeSettingsDocument(directory_ + "/Kestrelpoint.ini", document));
        std::vector<std::string> lines;
        // The callback collects each reported line in order, and handle returns those lines.
        ErrorReporter reporter(std::chrono::seconds(60),
                               [&](const std::string& line) { lines.push_back(line); });
        SettingsHolder settings(directory_, reporter);
        settings.readSettings();
        SmtpMailSender mail(settings, reporter);
        CommandPipe pipe(settings, mail, reporter);
        // The message reaches the pipe as JSON text, the same way any pipe client would send it.
        pipe.handleMessage(message.dump());
        (void)peer.received();
        // lines is returned only after drain; the callers expect it to hold exactly the mail's
        // outcome line by then.
        mail.drain();
        return lines;
    }

    std::string directory_;
};

// One pipe message, the RCPT order it should produce, and the exact DATA text that message should
// become.
struct PipeMessageCase {
    const char* name = "";
    nlohmann::json message{};
    std::vector<std::string> recipients{};
    std::string data{}; // the message as the server receives it, Date line masked
};

void PrintTo(const PipeMessageCase& c, std::ostream* os) {
    *os << c.name;
}

class PipeMessageMail : public PipeMail, public ::testing::WithParamInterface<PipeMessageCase> {};

TEST_P(PipeMessageMail, BecomesTheMailItDescribes) {
    const PipeMessageCase& c = GetParam();
    // The script is built per case: greeting, EHLO and MAIL FROM come first, then one RCPT step
    // for each expected recipient in order, then DATA, the message and QUIT.
    std::vector<Step> script{{"", {"220 peer.test\r\n"}},
                             {"EHLO localhost\r\n", {"250 peer.test\r\n"}},
                             {"MAIL FROM:<kp@example.org>\r\n", {"250 ok\r\n"}}};
    for (const auto& r : c.recipients) {
        script.push_back({"RCPT TO:<" + r + ">\r\n", {"250 ok\r\n"}});
    }
    script.push_back({"DATA\r\n", {"354 go\r\n"}});
    // The message step expects c.data, which has its Date line already masked.
    script.push_back({c.data, {"250 queued\r\n"}, false, true});
    script.push_back({"QUIT\r\n", {"221 bye\r\n"}});
    ScriptedSmtpPeer peer(script);

    const auto lines = handle(peer, c.message);

    // The received bytes go through maskDateLines, so their Date line reads "Date: *" like the
    // expected data.
    EXPECT_EQ(ScriptedSmtpPeer::maskDateLines(peer.received()), peer.expected());
    // A delivered mail must produce exactly one reported line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("Delivered mail ")) << lines[0];
}

// AllKeys shows dot-stuffing, where the body line "." travels as "..", and shows that Html true
// selects text/html. MissingSubjectBodyAndHtml sends an empty Subject, which leaves two spaces
// after the colon, with an empty plain-text body. HtmlAsANumber shows that 1 also selects
// text/html. Every message ends with CR LF, a blank line and the "." terminator.
INSTANTIATE_TEST_SUITE_P(
    Messages, PipeMessageMail,
    ::testing::Values(
        PipeMessageCase{
            .name = "AllKeys",
            .message = {{"Settings", "email"},
                        {"Recipients", {"ops@example.org", "noc@example.net"}},
                        {"Subject", "Test mail"},
                        {"Body", "It works.\r\n.\r\nReally."},
                        {"Html", true}},
            .recipients = {"ops@example.org", "noc@example.net"},
            .data = "Date: *\r\nFrom: <kp@example.org>\r\nTo: <ops@example.org>,<noc@example.net>\r\n"
                    "Subject: Test mail\r\n" +
                    kHeaderEnd +
                    "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                    "It works.\r\n..\r\nReally.\r\n\r\n.\r\n"},
        PipeMessageCase{
            .name = "MissingSubjectBodyAndHtml",
            .message = {{"Settings", "email"}, {"Recipients", {"ops@example.org"}}},
            .recipients = {"ops@example.org"},
            .data = "Date: *\r\nFrom: <kp@example.org>\r\nTo: <ops@example.org>\r\nSubject:  \r\n" +
                    kHeaderEnd +
                    "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                    "\r\n\r\n.\r\n"},
        PipeMessageCase{
            .name = "HtmlAsANumber",
            .message = {{"Settings", "email"},
                        {"Recipients", {"ops@example.org"}},
                        {"Subject", "s"},
                        {"Body", "b"},
                        {"Html", 1}},
            .recipients = {"ops@example.org"},
            .data = "Date: *\r\nFrom: <kp@example.org>\r\nTo: <ops@example.org>\r\nSubject: s\r\n" +
                    kHeaderEnd +
                    "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n"
                    "b\r\n\r\n.\r\n"}),
    test::NameOf{});

// Two sessions with the same subject: one delivered, one refused at RCPT. The expected lines give
// the subject in quotes, the recipients in angle brackets, the server and port, and on failure the
// step and the server's reply.
TEST_F(PipeMail, OutcomeIsOneLineNamingTheMailTheStepAndTheReply) {
    ScriptedSmtpPeer delivered({{"", {"220 peer.test\r\n"}},
                                {"EHLO localhost\r\n", {"250 peer.test\r\n"}},
                                {"MAIL FROM:<kp@example.org>\r\n", {"250 ok\r\n"}},
                                {"RCPT TO:<ops@example.org>\r\n", {"250 ok\r\n"}},
                                {"DATA\r\n", {"354 go\r\n"}},
                                {"", {"250 queued\r\n"}, false, true},
                                {"QUIT\r\n", {"221 bye\r\n"}}});
    // The port is converted to text once the peer is bound, because the expected line contains it.
    const auto port = std::to_string(delivered.port());
    EXPECT_EQ(
        handle(delivered, {{"Settings", "email"}, {"Recipients", {"ops@example.org"}}, {"Subject", "Test"}}),
        std::vector<std::string>{"Delivered mail \"Test\" to <ops@example.org> via localhost:" + port});

    // This script has no DATA step: after the only recipient is refused with 550, the session is
    // expected to go straight to QUIT.
    ScriptedSmtpPeer refused({{"", {"220 peer.test\r\n"}},
                              {"EHLO localhost\r\n", {"250 peer.test\r\n"}},
                              {"MAIL FROM:<kp@example.org>\r\n", {"250 ok\r\n"}},
                              {"RCPT TO:<gone@example.net>\r\n", {"550 5.1.1 no such user\r\n"}},
                              {"QUIT\r\n", {"221 bye\r\n"}}});
    const auto refusedPort = std::to_string(refused.port());
    EXPECT_EQ(
        handle(refused, {{"Settings", "email"}, {"Recipients", {"gone@example.net"}}, {"Subject", "Test"}}),
        std::vector<std::string>{
            "Failed to send mail \"Test\" to <gone@example.net> via localhost:" + refusedPort +
            ": RCPT TO: <gone@example.net>: answered 550 5.1.1 no such user"});
}

// Settings a test swaps while mail is being sent.
class SwitchedSettings final : public SettingsSource {
public:
    // Holds the current snapshot; set replaces it while mail is being sent.
    explicit SwitchedSettings(std::shared_ptr<const Settings> settings) : settings_(std::move(settings)) {}
    // Returns a copy of the shared_ptr taken under the lock, so a mail that already holds the old
    // Settings keeps it alive after set.
    std::shared_ptr<const Settings> snapshot() const override {
        std::lock_guard lock(mutex_);
        return settings_;
    }
    void set(std::shared_ptr<const Settings> settings) {
        std::lock_guard lock(mutex_);
        settings_ = std::move(settings);
    }

private:
    // mutable so the const snapshot can lock it.
    mutable std::mutex mutex_;
    std::shared_ptr<const Settings> settings_;
};

// The first mail fails on port 0 and the second reaches the peer; the second could only reach it
// by reading the new port and sender.
TEST(SmtpMailSender, EachMailTakesTheSettingsInForceWhenItStarts) {
    // A reload between two mails reaches the second: settings are taken per mail, not once.
    std::signal(SIGPIPE, SIG_IGN);
    ScriptedSmtpPeer peer({{"", {"220 peer.test\r\n"}},
                           {"EHLO localhost\r\n", {"250 peer.test\r\n"}},
                           {"MAIL FROM:<new@example.org>\r\n", {"421 closing\r\n"}},
                           {"QUIT\r\n", {"221 bye\r\n"}}});
    auto oldSettings = std::make_shared<Settings>();
    oldSettings->emailServer = "localhost";
    oldSettings->iEmailPort = 0; // fails at once without a connection
    oldSettings->emailSender = "old@example.org";
    // A copy of the old settings, so only the port, timeout and sender differ.
    auto newSettings = std::make_shared<Settings>(*oldSettings);
    newSettings->iEmailPort = peer.port();
    newSettings->iEmailTimeout = 1;
    newSettings->emailSender = "new@example.org";

    SwitchedSettings settings(oldSettings);
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(0), [&](const std::string& line) { lines.push_back(line); });
    SmtpMailSender sender(settings, reporter);
    // The first mail is drained before the switch, so it can only have seen the old settings.
    sender.send(MailJob{{"ops@example.org"}, "first", "", false});
    sender.drain();
    settings.set(newSettings);
    sender.send(MailJob{{"ops@example.org"}, "second", "", false});
    (void)peer.received();
    sender.drain();
    // The peer's script expects MAIL FROM with the new sender, so matching bytes show the new
    // settings were used.
    EXPECT_EQ(peer.received(), peer.expected());
    ASSERT_EQ(lines.size(), 2u);
    // The lines come in mail order: first the port 0 failure, then the 421 reply the peer gives to
    // the new sender.
    EXPECT_NE(lines[0].find("port 0 is not a TCP port"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find("MAIL FROM: answered 421 closing"), std::string::npos) << lines[1];
}

// At stop, mail that a silent server holds up gets its grace, then the sessions are cut short
// (each reported) and the queued mails are dropped and counted; nothing waits for the time-out.
TEST(SmtpMailSender, AStopAfterTheGraceCutsTheSessionsShortAndDropsTheQueuedMails) {
    std::signal(SIGPIPE, SIG_IGN);
    // Accepts connections but never sends a greeting, so every session waits in the greeting step.
    test::SilentTcpServer peer;
    ASSERT_NE(peer.port(), 0);
    auto settings = std::make_shared<Settings>();
    settings->emailServer = "127.0.0.1";
    settings->iEmailPort = peer.port();
    settings->iEmailTimeout = 1; // a minute: only the stop ends the waits
    SwitchedSettings source(settings);
    // The reporter may be called from sender threads, so lines is guarded by a lock both when
    // lines are added and when they are read after stop.
    std::mutex mutex;
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(0), [&](const std::string& line) {
        std::lock_guard lock(mutex);
        lines.push_back(line);
    });
    SmtpDelivery::Options options;
    // A one-minute greeting wait means no session ends by itself within the test; only stop can
    // end it.
    options.greetingWait = std::chrono::minutes(1);
    SmtpMailSender sender(source, reporter, options);
    constexpr std::size_t kMails = 10;
    for (std::size_t i = 0; i < kMails; ++i) {
        sender.send(MailJob{{"ops@example.org"}, "mail " + std::to_string(i), "", false});
    }
    // Waits the 200 ms grace, then ends the running sessions and returns how many queued mails
    // never started.
    const std::size_t dropped = sender.stop(std::chrono::milliseconds(200));
    std::lock_guard lock(mutex);
    // Counts the sessions reported as cut during the greeting step.
    const auto cut =
        static_cast<std::size_t>(std::count_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.find("the server stopped in the greeting step") != std::string::npos;
        }));
    // At least one and at most kWorkers sessions were cut, and every mail was either cut or
    // dropped; for example, 3 cut sessions require 7 dropped mails.
    EXPECT_GE(cut, 1u) << ::testing::PrintToString(lines);
    EXPECT_LE(cut, SmtpMailSender::kWorkers);
    EXPECT_EQ(dropped + cut, kMails) << ::testing::PrintToString(lines);
}

} // namespace
} // namespace kp
