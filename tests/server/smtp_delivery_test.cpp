/*
 * Checks SmtpDelivery, which sends one MailJob over SMTP using the server, port, sender,
 * credentials, security and time-out from Settings. It returns an Outcome saying whether the mail
 * was delivered and, if not, the failed step and the reason. Most cases run against a
 * ScriptedSmtpPeer that plays a list of Steps, each pairing an expected client text with the reply
 * chunks to send back, and optionally switching to TLS. The tests then demand that the peer
 * received exactly the expected bytes and that the failed step matches. A fixed clock and TZ=UTC
 * make the Date header predictable, and a suite-wide test certificate authority is made trusted
 * through SSL_CERT_FILE. Other tests expect a failure before any connection is made, or call
 * formatHeader directly.
 */
#include "CaseName.h"
#include "ScriptedSmtpPeer.h"
#include "TestCertificates.h"
#include "mail/SmtpDelivery.h"

#include <csignal>
#include <cstdlib>
#include <ctime>
#include <gtest/gtest.h>

namespace kp {
namespace {

using test::ScriptedSmtpPeer;
using Step = ScriptedSmtpPeer::Step;
using namespace std::chrono_literals;

// 2024-03-05 07:08:09 UTC; the tests run with TZ=UTC.
constexpr std::chrono::system_clock::time_point kComposed{std::chrono::seconds(1709622489)};
// The Date header that the fixed clock produces; its day, hour, minute and second carry no leading
// zeros.
constexpr const char* kDateLine = "Date: 5 Mar 2024 7:8:9\r\n";

// With no client text expected, this reply opens the dialogue, just as a server's greeting does.
const Step kGreeting{"", {"220 peer.test ESMTP\r\n"}};
// Ends every successful dialogue and most failed ones.
const Step kQuit{"QUIT\r\n", {"221 bye\r\n"}};

// The client always introduces itself as localhost, so only the reply varies between cases.
Step ehlo(std::string reply) {
    return {"EHLO localhost\r\n", {std::move(reply)}};
}

// One recipient, a subject, a two-line body, not HTML; the fields are in the same order as job()
// below.
MailJob standardJob() {
    return {{"ops@example.org"}, "Disk full", "Host: db1\r\nMessage: disk full\r\n", false};
}

// The exact DATA payload expected for standardJob. After the body come an added CRLF and then the
// CRLF "." CRLF end marker, so a body that already ends in CRLF shows an empty line before the
// final dot.
std::string standardMessage() {
    return std::string(kDateLine) + "From: <kp@example.org>\r\n"
                                    "To: <ops@example.org>\r\n"
                                    "Subject: Disk full\r\n"
                                    "MIME-Version: 1.0\r\n"
                                    "Content-Type: text/plain; charset=utf-8\r\n"
                                    "Content-Transfer-Encoding: 7bit\r\n"
                                    "\r\n"
                                    "Host: db1\r\nMessage: disk full\r\n"
                                    "\r\n"
                                    "\r\n.\r\n";
}

// The envelope and message of one mail from kp@example.org, then QUIT.
std::vector<Step> mailSteps(const std::vector<std::string>& recipients, const std::string& message,
                            const std::string& mailParameters = "") {
    // mailParameters is appended to the MAIL FROM line, for example " BODY=8BITMIME" when 8BITMIME
    // is used.
    std::vector<Step> steps{{"MAIL FROM:<kp@example.org>" + mailParameters + "\r\n", {"250 sender ok\r\n"}}};
    // Each recipient gets its own RCPT TO, in job order.
    for (const auto& r : recipients) {
        steps.push_back({"RCPT TO:<" + r + ">\r\n", {"250 recipient ok\r\n"}});
    }
    steps.push_back({"DATA\r\n", {"354 go ahead\r\n"}});
    steps.push_back({message, {"250 queued\r\n"}});
    steps.push_back(kQuit);
    return steps;
}

// Takes head by value and appends a copy of tail, so the constant step lists can be spliced into
// scripts without changing them.
std::vector<Step> join(std::vector<Step> head, const std::vector<Step>& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

// The server's prompts and the client's answers are encoded strings. The answers are what the
// client must send for the username and password set in FollowsTheDialogueExactly.
const std::vector<Step> kLogin{{"AUTH LOGIN\r\n", {"334 VXNlcm5hbWU6\r\n"}},
                               {"a3AtdXNlcg==\r\n", {"334 UGFzc3dvcmQ6\r\n"}},
                               {"czNjcmV0\r\n", {"235 welcome\r\n"}}};
// The one-line PLAIN form: the credentials go with the command and are accepted at once.
const Step kPlain{"AUTH PLAIN a3AtdXNlcgBrcC11c2VyAHMzY3JldA==\r\n", {"235 welcome\r\n"}};

// None is a plain peer. StartTls upgrades after STARTTLS. Implicit speaks TLS from the first byte.
// ImplicitUntrusted does the same with a certificate issued for another host name.
enum class PeerTls { None, StartTls, Implicit, ImplicitUntrusted };

// The defaults describe a plain, delivered mail of standardJob with time-out 1. Each case
// overrides only what it tests.
struct SessionCase {
    const char* name = "";
    std::vector<Step> script{};
    PeerTls tls = PeerTls::None;
    std::string security{};
    std::string password = "s3cret";
    std::int64_t timeout = 1;
    MailJob job = standardJob();
    std::string failedStep{}; // empty: delivered
};

// Makes gtest print only the case name, not the whole script.
void PrintTo(const SessionCase& c, std::ostream* os) {
    *os << c.name;
}

class EmailSession : public ::testing::TestWithParam<SessionCase> {
protected:
    // Ignoring SIGPIPE turns a write to a peer that has hung up into an error return rather than
    // the end of the test process. TZ=UTC and tzset() make the fixed clock give kDateLine.
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Created once for the suite and deleted in TearDownTestSuite; SSL_CERT_FILE makes its CA
        // the one the client trusts.
        certificates_ = new test::TestCertificates();
        ::setenv("SSL_CERT_FILE", certificates_->caFile().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }

    // The client connects to "localhost", so a certificate for that name passes verification while
    // one for elsewhere.test must fail. The Tls flag is true for implicit TLS and false for
    // STARTTLS.
    static std::optional<ScriptedSmtpPeer::Tls> peerTls(PeerTls tls) {
        switch (tls) {
        case PeerTls::None:
            return std::nullopt;
        case PeerTls::StartTls:
        case PeerTls::Implicit: {
            auto issued = certificates_->issue("localhost");
            return ScriptedSmtpPeer::Tls{issued.certFile, issued.keyFile, tls == PeerTls::Implicit};
        }
        case PeerTls::ImplicitUntrusted: {
            auto issued = certificates_->issue("elsewhere.test");
            return ScriptedSmtpPeer::Tls{issued.certFile, issued.keyFile, true};
        }
        }
        return std::nullopt;
    }

    // Owned by the suite: set in SetUpTestSuite, freed in TearDownTestSuite.
    static test::TestCertificates* certificates_;
};

test::TestCertificates* EmailSession::certificates_ = nullptr;

// Runs one SessionCase against its scripted peer with fixed sender and username, and with the
// password, security and time-out taken from the case.
TEST_P(EmailSession, FollowsTheDialogueExactly) {
    const SessionCase& c = GetParam();
    ScriptedSmtpPeer peer(c.script, peerTls(c.tls));
    Settings settings;
    settings.emailServer = "localhost";
    settings.iEmailPort = peer.port();
    settings.iEmailTimeout = c.timeout;
    settings.emailSender = "kp@example.org";
    settings.emailUsername = "kp-user";
    settings.emailPassword = c.password;
    settings.emailSecurity = c.security;

    // The short greeting wait and the three-second time-out unit keep failing cases fast. The
    // fixed now() makes the Date header match kDateLine.
    SmtpDelivery::Options options;
    options.greetingWait = 500ms;
    options.timeoutUnit = 3s;
    options.now = [] { return kComposed; };
    SmtpDelivery mail(c.job, options);
    const SmtpDelivery::Outcome outcome = mail.run(settings);

    // Comparing all received bytes catches extra, missing or reordered commands, not just a wrong
    // outcome.
    EXPECT_EQ(peer.received(), peer.expected());
    EXPECT_EQ(outcome.delivered, c.failedStep.empty()) << outcome.step << ": " << outcome.reason;
    EXPECT_EQ(outcome.step, c.failedStep) << outcome.reason;
}

// Pads with X-PADDING lines, each naming the length so far, until the reply is at least 270 bytes.
// STARTTLS then comes on the final 250 line, so the client must read the whole multi-line reply to
// find it.
std::string longEhloReply() {
    std::string reply = "250-peer.test greets localhost\r\n";
    while (reply.size() < 270) {
        reply += "250-X-PADDING-" + std::to_string(reply.size()) + "\r\n";
    }
    return reply + "250 STARTTLS\r\n";
}

// subjectLine carries its own CRLF and data carries the body with its end marker, so callers
// control both exactly.
std::string messageWith(const std::string& to, const std::string& subjectLine, const std::string& contentType,
                        const std::string& data) {
    return std::string(kDateLine) + "From: <kp@example.org>\r\nTo: " + to + "\r\n" + subjectLine +
           "MIME-Version: 1.0\r\nContent-Type: " + contentType +
           "; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n" + data;
}

// A 12000-byte subject, far longer than one header line, which must still arrive whole.
const std::string kLongSubject(12000, 's');
// Numbered lines are added until the body reaches at least 30000 bytes, so the message needs
// several writes.
const std::string kLongBody = [] {
    std::string body;
    for (int i = 0; body.size() < 30000; ++i) {
        body += "line " + std::to_string(i) + " of a long body\r\n";
    }
    return body;
}();

// Builds a MailJob with the fields in positional order; html marks the body as text/html.
MailJob job(std::vector<std::string> recipients, std::string subject, std::string body, bool html = false) {
    return MailJob{std::move(recipients), std::move(subject), std::move(body), html};
}

// A subject and a body outside ASCII: U+202F is what the default date format puts before AM/PM.
MailJob utf8Job() {
    // Both the subject and the body contain bytes outside ASCII, which rules out a plain 7bit
    // transfer.
    return job({"ops@example.org"}, "St\u00f6rung: 12:00\u202fPM",
               "Zeit: 12:00\u202fPM\r\nNachricht: L\u00fcfter ausgefallen, caf\u00e9");
}

// The subject goes as an encoded word, and the body's transfer encoding is chosen by the caller,
// depending on whether the peer offered 8BITMIME.
std::string utf8Message(const std::string& encoding, const std::string& data) {
    return std::string(kDateLine) +
           "From: <kp@example.org>\r\nTo: <ops@example.org>\r\n"
           "Subject: =?UTF-8?B?U3TDtnJ1bmc6IDEyOjAw4oCvUE0=?=\r\n"
           "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: " +
           encoding + "\r\n\r\n" + data + "\r\n\r\n.\r\n";
}

// The cases cover which AUTH method is chosen and when none is used. They also cover STARTTLS,
// implicit TLS and the refusal to fall back to plain, as well as dropping bytes sent in clear with
// the STARTTLS reply. Other cases test blanks and letter case in the security value, 8bit versus
// quoted-printable bodies, replies split across writes, several or refused recipients, dot
// doubling, large messages, and failures at the greeting.
INSTANTIATE_TEST_SUITE_P(
    Dialogues, EmailSession,
    ::testing::Values(
        SessionCase{.name = "NoAuthAdvertisedMeansNoAuthentication",
                    .script = join({kGreeting, ehlo("250-peer.test\r\n250 SIZE 1000000\r\n")},
                                   mailSteps({"ops@example.org"}, standardMessage()))},
        SessionCase{
            .name = "LoginIsPreferredWhenListedAfterPlain",
            .script = join(join({kGreeting, ehlo("250-peer.test\r\n250 AUTH PLAIN LOGIN\r\n")}, kLogin),
                           mailSteps({"ops@example.org"}, standardMessage()))},
        SessionCase{.name = "LoginIsPreferredInTheOlderEqualsForm",
                    .script = join(join({kGreeting,
                                         ehlo("250-peer.test\r\n250-AUTH=LOGIN PLAIN\r\n250 8BITMIME\r\n")},
                                        kLogin),
                                   mailSteps({"ops@example.org"}, standardMessage()))},
        SessionCase{.name = "PlainWhenOnlyPlainIsOffered",
                    .script = join({kGreeting, ehlo("250-peer.test\r\n250 AUTH PLAIN\r\n"), kPlain},
                                   mailSteps({"ops@example.org"}, standardMessage()))},
        SessionCase{.name = "AuthAdvertisedWithEmptyPasswordSendsNothing",
                    .script = {kGreeting, ehlo("250-peer.test\r\n250 AUTH LOGIN PLAIN\r\n"), kQuit},
                    .password = "",
                    .failedStep = "AUTH"},
        SessionCase{.name = "StartTlsThenSecondEhloDecidesAuth",
                    .script = join({kGreeting,
                                    ehlo("250-peer.test\r\n250-STARTTLS\r\n250 AUTH LOGIN\r\n"),
                                    {"STARTTLS\r\n", {"220 go ahead\r\n"}, true},
                                    ehlo("250-peer.test\r\n250 AUTH PLAIN\r\n"),
                                    kPlain},
                                   mailSteps({"ops@example.org"}, standardMessage())),
                    .tls = PeerTls::StartTls,
                    .security = "SSL"},
        SessionCase{.name = "BytesSentInClearWithTheStartTlsReplyAreDropped",
                    // Someone on the path appends an EHLO reply offering AUTH to the plain 220.
                    .script = join({kGreeting,
                                    ehlo("250-peer.test\r\n250 STARTTLS\r\n"),
                                    {"STARTTLS\r\n", {"220 go ahead\r\n250 AUTH PLAIN\r\n"}, true},
                                    ehlo("250 peer.test\r\n")},
                                   mailSteps({"ops@example.org"}, standardMessage())),
                    .tls = PeerTls::StartTls,
                    .security = "SSL"},
        SessionCase{.name = "SilentServerGetsTlsFromTheFirstByte",
                    .script = join({kGreeting, ehlo("250-peer.test\r\n250 AUTH LOGIN\r\n")},
                                   join(kLogin, mailSteps({"ops@example.org"}, standardMessage()))),
                    .tls = PeerTls::Implicit,
                    .security = "SSL"},
        SessionCase{.name = "StartTlsFoundAtTheEndOfALongEhloReply",
                    .script = join({kGreeting,
                                    ehlo(longEhloReply()),
                                    {"STARTTLS\r\n", {"220 go ahead\r\n"}, true},
                                    ehlo("250 peer.test\r\n")},
                                   mailSteps({"ops@example.org"}, standardMessage())),
                    .tls = PeerTls::StartTls,
                    .security = "SSL"},
        SessionCase{.name = "NoneStaysPlainThoughStartTlsIsOffered",
                    .script = join({kGreeting, ehlo("250-peer.test\r\n250 STARTTLS\r\n")},
                                   mailSteps({"ops@example.org"}, standardMessage())),
                    .tls = PeerTls::StartTls,
                    .security = " none "},
        SessionCase{.name = "SslInAnyCaseWithBlanksSecures",
                    .script = join({kGreeting,
                                    ehlo("250-peer.test\r\n250 STARTTLS\r\n"),
                                    {"STARTTLS\r\n", {"220 go ahead\r\n"}, true},
                                    ehlo("250 peer.test\r\n")},
                                   mailSteps({"ops@example.org"}, standardMessage())),
                    .tls = PeerTls::StartTls,
                    .security = " ssl\t"},
        SessionCase{.name = "TlsSecuresLikeSsl",
                    .script = join({kGreeting, ehlo("250 peer.test\r\n")},
                                   mailSteps({"ops@example.org"}, standardMessage())),
                    .tls = PeerTls::Implicit,
                    .security = "Tls "},
        SessionCase{
            .name = "Utf8BodyGoesAs8BitWhenTheServerOffers8BitMime",
            .script = join({kGreeting, ehlo("250-peer.test\r\n250 8BITMIME\r\n")},
                           mailSteps({"ops@example.org"},
                                     utf8Message("8bit", "Zeit: 12:00\u202fPM\r\n"
                                                         "Nachricht: L\u00fcfter ausgefallen, caf\u00e9"),
                                     " BODY=8BITMIME")),
            .job = utf8Job()},
        SessionCase{.name = "Utf8BodyGoesQuotedPrintableWithout8BitMime",
                    .script = join({kGreeting, ehlo("250-peer.test\r\n250 SIZE 1000000\r\n")},
                                   mailSteps({"ops@example.org"},
                                             utf8Message("quoted-printable",
                                                         "Zeit: 12:00=E2=80=AFPM\r\n"
                                                         "Nachricht: L=C3=BCfter ausgefallen, caf=C3=A9"))),
                    .job = utf8Job()},
        SessionCase{.name = "SslNeverFallsBackToAPlainSession",
                    .script = {kGreeting, ehlo("250-peer.test\r\n250 AUTH LOGIN\r\n"), kQuit},
                    .security = "SSL",
                    .failedStep = "STARTTLS"},
        SessionCase{.name = "UntrustedCertificateSendsNothing",
                    .script = {},
                    .tls = PeerTls::ImplicitUntrusted,
                    .security = "SSL",
                    .failedStep = "TLS"},
        SessionCase{
            .name = "SilentServerWithoutSslFailsAtTheGreeting", .script = {kQuit}, .failedStep = "greeting"},
        SessionCase{.name = "RepliesSplitAcrossWrites",
                    .script = join({{"", {"2", "20 peer.test\r\n"}},
                                    {"EHLO localhost\r\n",
                                     {"250-peer.test\r\n250-AU", "TH LOGIN\r", "\n250 SIZE\r\n"}}},
                                   join(kLogin, {{"MAIL FROM:<kp@example.org>\r\n", {"250 ", "ok\r\n"}},
                                                 {"RCPT TO:<ops@example.org>\r\n", {"250 ok\r\n"}},
                                                 {"DATA\r\n", {"354 go\r\n"}},
                                                 {standardMessage(), {"250-queued\r\n", "250 as 1\r\n"}},
                                                 kQuit}))},
        SessionCase{.name = "TwoRecipientsMakeOneToLineAndTwoRcpts",
                    .script = join({kGreeting, ehlo("250 peer.test\r\n")},
                                   mailSteps({"ops@example.org", "noc@example.net"},
                                             messageWith("<ops@example.org>,<noc@example.net>",
                                                         "Subject: Disk full\r\n", "text/plain",
                                                         "Host: db1\r\n\r\n\r\n.\r\n"))),
                    .job = job({"ops@example.org", "noc@example.net"}, "Disk full", "Host: db1\r\n")},
        SessionCase{.name = "RefusedRecipientEndsTheMail",
                    .script = {kGreeting,
                               ehlo("250 peer.test\r\n"),
                               {"MAIL FROM:<kp@example.org>\r\n", {"250 ok\r\n"}},
                               {"RCPT TO:<ops@example.org>\r\n", {"250 ok\r\n"}},
                               {"RCPT TO:<gone@example.net>\r\n", {"550 5.1.1 no such user\r\n"}},
                               kQuit},
                    .job = job({"ops@example.org", "gone@example.net"}, "s", "b"),
                    .failedStep = "RCPT TO"},
        SessionCase{.name = "EmptySubjectIsOneBlankAndHtmlIsDeclared",
                    .script = join({kGreeting, ehlo("250 peer.test\r\n")},
                                   mailSteps({"ops@example.org"},
                                             messageWith("<ops@example.org>", "Subject:  \r\n", "text/html",
                                                         "<p>hi</p>\r\n\r\n.\r\n"))),
                    .job = job({"ops@example.org"}, "", "<p>hi</p>", true)},
        SessionCase{
            .name = "BodyLineOfOneFullStopIsDoubled",
            .script = join({kGreeting, ehlo("250 peer.test\r\n")},
                           mailSteps({"ops@example.org"},
                                     messageWith("<ops@example.org>", "Subject: dots\r\n", "text/plain",
                                                 "..first\r\n..\r\nlast\r\n\r\n.\r\n"))),
            .job = job({"ops@example.org"}, "dots", ".first\r\n.\r\nlast")},
        SessionCase{
            .name = "LargeHeaderAndBodyAreSentWhole",
            .script = join({kGreeting, ehlo("250 peer.test\r\n")},
                           mailSteps({"ops@example.org"},
                                     messageWith("<ops@example.org>", "Subject: " + kLongSubject + "\r\n",
                                                 "text/plain", kLongBody + "\r\n\r\n.\r\n"))),
            .job = job({"ops@example.org"}, kLongSubject, kLongBody)},
        SessionCase{.name = "ZeroTimeOutFailsAtTheGreeting",
                    .script = {kGreeting, {"QUIT\r\n", {}}},
                    .timeout = 0,
                    .failedStep = "greeting"},
        SessionCase{.name = "NoRecipientsSendsNoRcpt",
                    .script = {kGreeting,
                               ehlo("250 peer.test\r\n"),
                               {"MAIL FROM:<kp@example.org>\r\n", {"250 ok\r\n"}},
                               kQuit},
                    .job = job({}, "s", "b"),
                    .failedStep = "RCPT TO"}),
    test::NameOf{});

// Values that say nothing about TLS: none is taken to mean a plain session.
class RefusedSecurity : public ::testing::TestWithParam<std::string> {};

// Each value here fails at the "security" step, and the reason quotes the value as given.
TEST_P(RefusedSecurity, SendsNothingAndNamesTheValue) {
    // No server listens: a session that were opened would fail at "connect" instead.
    Settings settings;
    settings.emailServer = "127.0.0.1";
    settings.iEmailPort = 1;
    settings.iEmailTimeout = 1;
    settings.emailSender = "kp@example.org";
    settings.emailSecurity = GetParam();
    // Default options are used; the failure must come before any network wait matters.
    SmtpDelivery mail(standardJob());
    const auto outcome = mail.run(settings);
    EXPECT_FALSE(outcome.delivered);
    EXPECT_EQ(outcome.step, "security");
    EXPECT_EQ(outcome.reason,
              "the security setting \"" + GetParam() + "\" is none of \"SSL\", \"TLS\" or \"None\"");
}

// After trimming and ignoring case, none of these is SSL, TLS or None; "S SL" shows that inner
// blanks are not removed.
INSTANTIATE_TEST_SUITE_P(Values, RefusedSecurity,
                         ::testing::Values("STARTTLS", "SSL/TLS", "plain", "yes", "S SL", "0"),
                         test::NameOf{});

// The peer accepts the connection, never greets, and holds the connection for three minutes.
TEST(SmtpDelivery, SilentServerHoldsTheWorkerOnlyBrieflyForQuit) {
    // Accepts the connection and never says a word; it stays until the client leaves.
    ScriptedSmtpPeer peer({{"QUIT\r\n", {}}}, std::nullopt, std::chrono::minutes(3));
    Settings settings;
    settings.emailServer = "localhost";
    settings.iEmailPort = peer.port();
    // With the default options, this lets a reply take two minutes, yet the greeting wait of 200ms
    // ends the session first.
    settings.iEmailTimeout = 2; // a reply may take two minutes
    settings.emailSender = "kp@example.org";
    SmtpDelivery::Options options;
    options.greetingWait = 200ms;
    SmtpDelivery mail(standardJob(), options);

    const auto started = std::chrono::steady_clock::now();
    const auto outcome = mail.run(settings);
    const auto took = std::chrono::steady_clock::now() - started;

    // QUIT is still sent after the failed greeting.
    EXPECT_EQ(peer.received(), "QUIT\r\n");
    EXPECT_EQ(outcome.step, "greeting");
    // Far below the reply time-out, which the QUIT reply used to wait for in full.
    EXPECT_LT(took, 60s);
}

TEST(SmtpDelivery, AddressWithALineBreakIsNeverSent) {
    // No server listens: a session that were opened would fail at "connect" instead.
    Settings settings;
    settings.emailServer = "127.0.0.1";
    settings.iEmailPort = 1;
    settings.iEmailTimeout = 1;
    settings.emailSender = "kp@example.org";
    // The recipient contains CRLF followed by a second RCPT command; it is refused at the
    // "envelope" step before any connection.
    SmtpDelivery mail(job({"ops@example.org>\r\nRCPT TO:<victim@example.net"}, "s", "b"));
    const auto outcome = mail.run(settings);
    EXPECT_FALSE(outcome.delivered);
    EXPECT_EQ(outcome.step, "envelope");
}

TEST(SmtpDelivery, LineBreaksInTheSubjectStayInTheSubjectLine) {
    // Calls formatHeader directly, so no network is needed; emailSender is set on the object by
    // hand.
    SmtpDelivery mail(job({"a@example.org"}, "disk\r\nBcc: <x@example.net>", "b"));
    mail.emailSender = "kp@example.org";
    const std::string header = mail.formatHeader(kComposed, SmtpDelivery::TransferEncoding::SevenBit);
    // CR and LF each become a space, which gives the two blanks after "disk".
    EXPECT_NE(header.find("Subject: disk  Bcc: <x@example.net>\r\n"), std::string::npos) << header;
    // No line of the header may start with the injected Bcc field.
    EXPECT_EQ(header.find("\r\nBcc:"), std::string::npos);
}

TEST(SmtpDelivery, FailureNamesTheStepAndTheReply) {
    ScriptedSmtpPeer peer(
        {kGreeting,
         ehlo("250 peer.test\r\n"),
         {"MAIL FROM:<kp@example.org>\r\n", {"553-5.1.8 sender\r\n553 5.1.8 domain unknown\r\n"}},
         kQuit});
    Settings settings;
    settings.emailServer = "localhost";
    settings.iEmailPort = peer.port();
    settings.iEmailTimeout = 1;
    settings.emailSender = "kp@example.org";
    SmtpDelivery mail(standardJob());
    const auto outcome = mail.run(settings);
    (void)peer.received();
    EXPECT_EQ(outcome.step, "MAIL FROM");
    // The reason quotes the last line of the multi-line reply, not the first.
    EXPECT_EQ(outcome.reason, "answered 553 5.1.8 domain unknown");
}

} // namespace
} // namespace kp
