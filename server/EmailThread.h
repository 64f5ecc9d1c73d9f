#pragma once

#include "MailJob.h"
#include "Settings.h"
#include "SmtpReplyReader.h"
#include "SmtpStream.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

// One mail sent in one SMTP session: connection, greeting, EHLO, TLS when security is "SSL"
// (from the first byte or by STARTTLS, never a plain session then), AUTH LOGIN or PLAIN when
// the server asks, envelope, message, and QUIT in every case. Made per mail and run once on a
// mail worker; it returns its outcome and leaves reporting to its caller.
class EmailThread {
public:
    struct Options {
        // How long a server may stay silent before it is taken to expect TLS from the first byte.
        std::chrono::milliseconds greetingWait{std::chrono::seconds(5)};
        // What one unit of the time-out setting lasts (the setting counts minutes).
        std::chrono::milliseconds timeoutUnit{std::chrono::minutes(1)};
        // The composition time written into the Date line.
        std::function<std::chrono::system_clock::time_point()> now = [] {
            return std::chrono::system_clock::now();
        };
    };

    struct Outcome {
        bool delivered = false;
        std::string step;   // the step that failed: "connect", "greeting", "RCPT TO", ...
        std::string reason; // the server's reply or what went wrong
    };

    explicit EmailThread(MailJob job);
    EmailThread(MailJob job, Options options);

    // Takes the mail-server settings, sends the mail and ends the session.
    Outcome run(const Settings& settings);

    // The header block, up to and including the blank line that ends it.
    [[nodiscard]] std::string formatHeader(std::chrono::system_clock::time_point composed) const;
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
    bool command(const char* step, std::string_view text, int expected);
    void sayHello();
    void sayQuit();
    bool setSecurity();
    bool fail(std::string step, std::string reason);
    [[nodiscard]] SmtpStream::Clock::time_point replyDeadline() const;
    [[nodiscard]] SmtpStream::Clock::time_point ioDeadline() const;

    Options options_;
    SmtpStream stream_;
    SmtpReplyReader reader_;
    SmtpReply lastReply_;
    std::string why_; // why the last receiveResponse failed
    Outcome outcome_;
};

} // namespace kp
