/*
 * Runs SmtpDelivery against a real SMTP server, a Python script started once per test, and checks
 * the files that server writes for each message it accepts. SmtpSink starts the script with its
 * standard output and error sent to files in a TempDir, then polls the output file for the "PORT
 * n" line the script prints. Each test builds Settings for that port with mailSettings, runs one
 * delivery, and reads the numbered .eml and .json files from its own output directory. The suite
 * fixture creates one test certificate authority per suite and sets SSL_CERT_FILE, the variable
 * OpenSSL reads for its default trust file, to that authority's file, so TLS sessions can check
 * the certificate the server presents.
 */
#include "CaseName.h"
#include "Process.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "UniqueFd.h"
#include "mail/SmtpDelivery.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;

// 2024-11-30 23:59:58 UTC; the test runs with TZ=UTC.
constexpr std::chrono::system_clock::time_point kComposed{std::chrono::seconds(1733011198)};

// One parameter set for ReceivesTheMessageByteForByte: mode becomes the script's --mode argument,
// security goes into Settings.emailSecurity, and tls is compared with the "tls" field the server
// records.
struct RealServerCase {
    const char* name = "";
    const char* mode = "";  // how the server speaks: plain, starttls or implicit
    std::string security{}; // the security setting
    bool tls = false;       // whether the mail must have gone over TLS
};

// Google Test finds this overload by argument-dependent lookup, so failure output shows the case
// name instead of a byte dump of the struct.
void PrintTo(const RealServerCase& c, std::ostream* os) {
    *os << c.name;
}

// Returns the whole file as raw bytes, or nullopt when it cannot be opened; a file that exists but
// is empty gives an empty string, so the port poll keeps retrying until text appears.
std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// The SMTP server of smtp_sink.py, started for one test; it writes what it receives into `out`.
class SmtpSink {
public:
    // The user name and password passed to the script are the same ones mailSettings puts into
    // Settings, so the AUTH exchange in these tests uses matching credentials.
    SmtpSink(const std::string& out, std::vector<std::string> options) {
        std::vector<std::string> argv{"/usr/bin/python3",
                                      KP_SOURCE_DIR "/tests/server/smtp_sink.py",
                                      "--out",
                                      out,
                                      "--user",
                                      "alerts",
                                      "--password",
                                      "pa55 word"};
        // Caller options, such as the mode, the certificate pair or --no-8bitmime, follow the
        // fixed arguments.
        argv.insert(argv.end(), options.begin(), options.end());
        // Standard output goes to a file so the port the script prints can be read back; the
        // UniqueFd wrappers close the parent's descriptors when the constructor returns.
        const UniqueFd printedFd(::open(logs_.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        const UniqueFd errorFd(::open(logs_.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
        process_ = std::make_unique<test::Process>(argv, std::map<std::string, std::string>{},
                                                   printedFd.get(), errorFd.get());
        // Filled inside the predicate, so the last read is still available after the wait ends.
        std::optional<std::string> printed;
        if (test::waitUntil(
                [&] {
                    printed = readFile(logs_.file("out"));
                    // The trailing newline must be present, so a half-written "PORT 40" is not
                    // parsed too early; for "PORT 40123\n", substr(5) gives "40123\n" and stoi
                    // stops at the newline, which yields 40123.
                    return printed && printed->starts_with("PORT ") && printed->ends_with("\n");
                },
                20s)) {
            // If 20 seconds pass without a complete line, port_ stays 0, and every test checks for
            // that with ASSERT_NE before it sends mail.
            port_ = std::stoi(printed->substr(5));
        }
    }
    // 0 when the server did not start.
    [[nodiscard]] int port() const { return port_; }
    // Standard error of the script, or an empty string if that file cannot be read; the tests add
    // it to assertion messages.
    [[nodiscard]] std::string errors() const { return readFile(logs_.file("err")).value_or(""); }

private:
    // Declared before process_, so it is built before the constructor body uses it and destroyed
    // after process_.
    test::TempDir logs_;
    std::unique_ptr<test::Process> process_;
    int port_ = 0;
};

// The user name and password match what SmtpSink passes to the script; only the port and the
// security mode change between cases.
Settings mailSettings(int port, std::string security) {
    Settings settings;
    settings.emailServer = "localhost";
    settings.iEmailPort = port;
    settings.iEmailTimeout = 1;
    settings.emailSender = "kestrelpoint@example.org";
    settings.emailUsername = "alerts";
    settings.emailPassword = "pa55 word";
    settings.emailSecurity = std::move(security);
    return settings;
}

// Mail through a real SMTP server (aiosmtpd from Debian), with a certificate authority of its own.
class MailToRealServer : public ::testing::Test {
protected:
    // Ignoring SIGPIPE turns a write to a socket the server has closed into an error instead of
    // killing the test binary. TZ=UTC followed by tzset makes local-time formatting of kComposed
    // give a fixed Date header.
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        // Created before SSL_CERT_FILE is set, so the authority file exists when the variable is
        // set.
        certificates_ = new test::TestCertificates();
        ::setenv("SSL_CERT_FILE", certificates_->caFile().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }
    // Google Test calls SetUpTestSuite and TearDownTestSuite once for each derived suite, so
    // RealSmtpServer and Utf8Mail each create and delete their own authority through this shared
    // static.
    static test::TestCertificates* certificates_;
};

test::TestCertificates* MailToRealServer::certificates_ = nullptr;

// Compared byte for byte as received.
class RealSmtpServer : public MailToRealServer, public ::testing::WithParamInterface<RealServerCase> {};

// The same message goes through each session kind; the server's stored copy is compared exactly,
// and its recorded envelope is checked field by field.
TEST_P(RealSmtpServer, ReceivesTheMessageByteForByte) {
    const RealServerCase& c = GetParam();
    // The certificate is issued for "localhost", the name mailSettings puts in emailServer.
    const auto issued = certificates_->issue("localhost");
    // One output directory per mode, so each case reads its own 1.eml.
    const std::string out = certificates_->directory() + "/received-" + c.mode;
    std::filesystem::create_directory(out);
    // The certificate pair is passed in plain mode too; whether the server uses it depends on
    // --mode.
    const SmtpSink sink(out, {"--mode", c.mode, "--cert", issued.certFile, "--key", issued.keyFile});
    ASSERT_NE(sink.port(), 0) << "the SMTP server did not start (is python3-aiosmtpd installed?):\n"
                              << sink.errors();

    const Settings settings = mailSettings(sink.port(), c.security);
    // Only now is replaced, which fixes the Date header; the other defaults stay as they are.
    SmtpDelivery::Options options; // the real greeting wait: the implicit case shows it
    options.now = [] { return kComposed; };
    // The body holds a line that is just "." and one that begins with ".", both of which must pass
    // through SMTP dot-stuffing; the expected .eml shows them unchanged.
    SmtpDelivery mail(MailJob{{"ops@example.org", "noc@example.net"},
                              "db1: disk full",
                              "Priority: Local7.Error\r\nHost: db1\r\n.\r\n.hidden\r\nMessage: disk full",
                              false},
                      options);
    const auto outcome = mail.run(settings);
    ASSERT_TRUE(outcome.delivered) << outcome.step << ": " << outcome.reason;

    // The server writes the message before it answers the end of data.
    const auto message = readFile(out + "/1.eml");
    const auto facts = readFile(out + "/1.json");
    ASSERT_TRUE(message && facts);
    // The header order is fixed: recipients are joined by commas with no space, and the body ends
    // with CR LF followed by a blank line.
    EXPECT_EQ(*message, "Date: 30 Nov 2024 23:59:58\r\n"
                        "From: <kestrelpoint@example.org>\r\n"
                        "To: <ops@example.org>,<noc@example.net>\r\n"
                        "Subject: db1: disk full\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=utf-8\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n"
                        "\r\n"
                        "Priority: Local7.Error\r\nHost: db1\r\n.\r\n.hidden\r\nMessage: disk full\r\n"
                        "\r\n");
    // The .json file holds the SMTP envelope and session facts the server records, apart from the
    // message text.
    const auto envelope = nlohmann::json::parse(*facts);
    EXPECT_EQ(envelope["mail_from"], "kestrelpoint@example.org");
    EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json({"ops@example.org", "noc@example.net"}));
    // LOGIN is the mechanism expected in every mode, including plain sessions.
    EXPECT_EQ(envelope["auth"], "LOGIN");
    EXPECT_EQ(envelope["tls"], c.tls);
}

// Plain sends with an empty security setting and expects no TLS; both TLS modes use the "SSL"
// setting.
INSTANTIATE_TEST_SUITE_P(Sessions, RealSmtpServer,
                         ::testing::Values(RealServerCase{"Plain", "plain", "", false},
                                           RealServerCase{"StartTls", "starttls", "SSL", true},
                                           RealServerCase{"ImplicitTls", "implicit", "SSL", true}),
                         test::NameOf{});

// Text outside ASCII arrives as it was sent once the receiver decodes it, whether the server takes
// 8bit data or the body must go quoted-printable.
class Utf8Mail : public MailToRealServer, public ::testing::WithParamInterface<bool> {};

// Only the 8BITMIME offer changes between the two instances; the text is compared after the server
// has decoded it.
TEST_P(Utf8Mail, ArrivesUnchangedAfterDecoding) {
    const bool eightBitMime = GetParam(); // whether the server offers 8BITMIME
    // Separate directories keep the two instances' 1.json files apart.
    const std::string out = certificates_->directory() + (eightBitMime ? "/utf8-8bit" : "/utf8-7bit");
    std::filesystem::create_directory(out);
    std::vector<std::string> options{"--mode", "plain"};
    if (!eightBitMime) {
        // With this switch the server does not offer 8BITMIME, so the expected transfer encoding
        // becomes quoted-printable.
        options.emplace_back("--no-8bitmime");
    }
    const SmtpSink sink(out, options);
    ASSERT_NE(sink.port(), 0) << sink.errors();

    // U+202F before PM is what the default date format writes; the rest covers what QP must take
    // care of: "=", blanks at a line end, a leading full stop and lines far longer than 76.
    const std::string subject =
        "St\u00f6rung auf db1: L\u00fcfter ausgefallen um 12:00\u202fPM \u2014 bitte pr\u00fcfen \U0001F600";
    // Holds an "=", a blank before CR LF, a line starting with ".", an empty line and one long
    // line, each of which quoted-printable handles in its own way.
    const std::string body = "Date: 7.12.2026, 12:00:00\u202fPM\r\n"
                             "Message: caf\u00e9 = 100% \u20ac, trailing blank \r\n"
                             ".leading full stop\r\n"
                             "\r\n" +
                             [] {
                                 // Each piece is 13 bytes: three 2-byte letters, a space, the
                                 // 3-byte U+202F and "=x ". The loop stops at 24 pieces, because
                                 // 23 pieces give 299 bytes; the line is 312 bytes, well past 76.
                                 std::string line;
                                 while (line.size() < 300) {
                                     line += "\u00e4\u00f6\u00fc \u202f=x ";
                                 }
                                 return line;
                             }();
    // No Options, so the Date is not fixed; this test checks only the fields it reads from 1.json.
    SmtpDelivery mail(MailJob{{"ops@example.org"}, subject, body, false});
    const auto outcome = mail.run(mailSettings(sink.port(), ""));
    ASSERT_TRUE(outcome.delivered) << outcome.step << ": " << outcome.reason;

    const auto facts = readFile(out + "/1.json");
    ASSERT_TRUE(facts);
    const auto received = nlohmann::json::parse(*facts);
    EXPECT_EQ(received["subject"], subject);
    EXPECT_EQ(received["body"], body + "\r\n\r\n"); // the message's own end of line and blank line
    EXPECT_EQ(received["content_type"], "text/plain");
    EXPECT_EQ(received["charset"], "utf-8");
    EXPECT_EQ(received["transfer_encoding"], eightBitMime ? "8bit" : "quoted-printable");
    // The BODY=8BITMIME parameter on MAIL FROM is expected only when the server offers the
    // extension; otherwise no MAIL parameters are expected.
    EXPECT_EQ(received["mail_options"],
              eightBitMime ? nlohmann::json::array({"BODY=8BITMIME"}) : nlohmann::json::array());
    EXPECT_EQ(received["seven_bit"], !eightBitMime);
}

// Names the two instances by the 8BITMIME offer instead of Google Test's default numbering.
INSTANTIATE_TEST_SUITE_P(Servers, Utf8Mail, ::testing::Bool(),
                         [](const auto& param) { return param.param ? "With8BitMime" : "Without8BitMime"; });

} // namespace
} // namespace kp
