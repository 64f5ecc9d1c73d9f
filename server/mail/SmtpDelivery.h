#pragma once

#include "Settings.h"
#include "daemon/StopSignal.h"
#include "mail/MailJob.h"
#include "mail/SmtpReplyReader.h"
#include "net/ClientStream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

// One mail sent in one SMTP session: connection, greeting, EHLO, TLS when security is "SSL" or
// "TLS" (from the first byte or by STARTTLS, never a plain session then), AUTH LOGIN or PLAIN when
// the server asks, envelope, message, and QUIT in every case. The message is UTF-8: the body goes
// as 7bit when it is plain ASCII, as 8bit when the server offers 8BITMIME, else quoted-printable,
// and a subject outside ASCII as RFC 2047 encoded-words. Made per mail and run once on a mail
// worker; it returns its outcome and leaves reporting to its caller.
class SmtpDelivery {
public:
    struct Options {
        // How long a server may stay silent before it is taken to expect TLS from the first byte.
        std::chrono::milliseconds greetingWait{std::chrono::seconds(5)};
        // What one unit of the time-out setting lasts (the setting counts minutes).
        std::chrono::milliseconds timeoutUnit{std::chrono::minutes(1)};
        // The longest wait for the reply to QUIT: the session is over whatever it says, so a
        // silent server must not hold the mail worker for a whole reply time-out.
        std::chrono::milliseconds quitWait{std::chrono::seconds(3)};
        // When raised, every wait of the session ends at once and the mail fails (the server stops).
        const StopSignal* cancel = nullptr;
        // The composition time written into the Date line.
        std::function<std::chrono::system_clock::time_point()> now = [] {
            return std::chrono::system_clock::now();
        };
    };

    enum class TransferEncoding { SevenBit, EightBit, QuotedPrintable };

    struct Outcome {
        bool delivered = false;
        std::string step;   // the step that failed: "connect", "greeting", "RCPT TO", ...
        std::string reason; // the server's reply or what went wrong
    };

    explicit SmtpDelivery(MailJob job);
    SmtpDelivery(MailJob job, Options options);

    // Takes the mail-server settings, sends the mail and ends the session.
    Outcome run(const Settings& settings);

    // Whether a security setting asks for TLS, compared without regard to case or surrounding
    // blanks: "SSL" and "TLS" do, "" and "None" (the console's plain choice) do not; any other
    // value has no meaning and no value is returned.
    static std::optional<bool> wantsTls(std::string_view security);
    // How the body travels: 7bit when it is ASCII, 8bit when it is not and the server offers
    // 8BITMIME, quoted-printable otherwise or when a line is too long or holds a NUL.
    static TransferEncoding transferEncoding(std::string_view body, bool eightBitMime);
    // The header block, up to and including the blank line that ends it.
    [[nodiscard]] std::string formatHeader(std::chrono::system_clock::time_point composed,
                                           TransferEncoding encoding) const;
    // The body with a full stop doubled at the start of each line (SMTP transparency).
    static std::string stuffDots(std::string_view body);
    // True when `replyText` advertises `keyword`: it stands, in any letter case, after a blank,
    // "-" or "=", and is followed by a blank, "=" or CR LF.
    static bool IsKeywordSuppported(std::string_view replyText, std::string_view keyword);

    bool bHtml = false;
    std::string body;
    std::string subject;
    std::vector<std::string> recipients;
    std::int64_t iEmailPort = 0;
    std::int64_t iEmailTimeout = 0; // minutes
    std::string emailServer;
    std::string emailSender;
    std::string emailUsername;
    std::string emailPassword;
    std::string emailSecurity;

private:
    bool connectServer();
    bool authenticate(const std::string& ehloReply);
    bool sendMail();
    void disconnectServer();
    bool receiveResponse(int expected);
    bool receiveResponse(int expected, ClientStream::Clock::time_point deadline);
    bool command(const char* step, std::string_view text, int expected);
    void sayHello();
    void sayQuit();
    bool setSecurity();
    bool fail(std::string step, std::string reason);
    [[nodiscard]] ClientStream::Clock::time_point replyDeadline() const;
    [[nodiscard]] ClientStream::Clock::time_point ioDeadline() const;

    Options options_;
    ClientStream stream_;
    SmtpReplyReader reader_;
    SmtpReply lastReply_;
    std::string ehloReply_; // the last EHLO reply: what the server offers
    bool tls_ = false;      // what the security setting asks for
    std::string why_;       // why the last receiveResponse failed
    Outcome outcome_;
};

} // namespace kp
