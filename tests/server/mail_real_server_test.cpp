#include "EmailThread.h"
#include "Process.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "TestCertificates.h"
#include "UniqueFd.h"

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;

// 2024-11-30 23:59:58 UTC; the test runs with TZ=UTC.
constexpr std::chrono::system_clock::time_point kComposed{std::chrono::seconds(1733011198)};

struct RealServerCase {
    const char* name = "";
    const char* mode = "";  // how the server speaks: plain, starttls or implicit
    std::string security{}; // the security setting
    bool tls = false;       // whether the mail must have gone over TLS
};

void PrintTo(const RealServerCase& c, std::ostream* os) {
    *os << c.name;
}

std::optional<std::string> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        return std::nullopt;
    }
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

// Mail through a real SMTP server (aiosmtpd from Debian), compared byte for byte as received.
class RealSmtpServer : public ::testing::TestWithParam<RealServerCase> {
protected:
    static void SetUpTestSuite() {
        std::signal(SIGPIPE, SIG_IGN);
        ::setenv("TZ", "UTC", 1);
        ::tzset();
        certificates_ = new test::TestCertificates();
        ::setenv("SSL_CERT_FILE", certificates_->caFile().c_str(), 1);
    }
    static void TearDownTestSuite() {
        delete certificates_;
        certificates_ = nullptr;
    }
    static test::TestCertificates* certificates_;
};

test::TestCertificates* RealSmtpServer::certificates_ = nullptr;

TEST_P(RealSmtpServer, ReceivesTheMessageByteForByte) {
    const RealServerCase& c = GetParam();
    const auto issued = certificates_->issue("localhost");
    const std::string out = certificates_->directory() + "/received-" + c.mode;
    std::filesystem::create_directory(out);
    test::TempDir logs;
    const UniqueFd printedFd(::open(logs.file("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    const UniqueFd errorFd(::open(logs.file("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644));
    test::Process sink({"/usr/bin/python3", KP_SOURCE_DIR "/tests/server/smtp_sink.py", "--mode", c.mode, "--cert",
                        issued.certFile, "--key", issued.keyFile, "--out", out, "--user", "alerts", "--password",
                        "pa55 word"},
                       {}, printedFd.get(), errorFd.get());
    std::optional<std::string> printed;
    const bool listening = test::waitUntil(
        [&] {
            printed = readFile(logs.file("out"));
            return printed && printed->starts_with("PORT ") && printed->ends_with("\n");
        },
        20s);
    ASSERT_TRUE(listening) << "the SMTP server did not start (is python3-aiosmtpd installed?):\n"
                           << readFile(logs.file("err")).value_or("");

    Settings settings;
    settings.emailServer = "localhost";
    settings.iEmailPort = std::stoi(printed->substr(5));
    settings.iEmailTimeout = 1;
    settings.emailSender = "kestrelpoint@example.org";
    settings.emailUsername = "alerts";
    settings.emailPassword = "pa55 word";
    settings.emailSecurity = c.security;
    EmailThread::Options options; // the real greeting wait: the implicit case shows it
    options.now = [] { return kComposed; };
    EmailThread mail(MailJob{{"ops@example.org", "noc@example.net"},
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
    EXPECT_EQ(*message, "Date: 30 Nov 2024 23:59:58\r\n"
                        "From: <kestrelpoint@example.org>\r\n"
                        "To: <ops@example.org>,<noc@example.net>\r\n"
                        "Subject: db1: disk full\r\n"
                        "MIME-Version: 1.0\r\n"
                        "Content-Type: text/plain; charset=\"US-ASCII\"\r\n"
                        "Content-Transfer-Encoding: 7bit\r\n"
                        "\r\n"
                        "Priority: Local7.Error\r\nHost: db1\r\n.\r\n.hidden\r\nMessage: disk full\r\n"
                        "\r\n");
    const auto envelope = nlohmann::json::parse(*facts);
    EXPECT_EQ(envelope["mail_from"], "kestrelpoint@example.org");
    EXPECT_EQ(envelope["rcpt_tos"], nlohmann::json({"ops@example.org", "noc@example.net"}));
    EXPECT_EQ(envelope["auth"], "LOGIN");
    EXPECT_EQ(envelope["tls"], c.tls);
}

INSTANTIATE_TEST_SUITE_P(Sessions, RealSmtpServer,
                         ::testing::Values(RealServerCase{"Plain", "plain", "", false},
                                           RealServerCase{"StartTls", "starttls", "SSL", true},
                                           RealServerCase{"ImplicitTls", "implicit", "SSL", true}),
                         [](const auto& param) { return std::string(param.param.name); });

} // namespace
} // namespace kp
