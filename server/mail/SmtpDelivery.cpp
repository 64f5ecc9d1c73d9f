/*
 * Delivers one MailJob over an SMTP session. run() copies the settings into members and checks the
 * envelope and the security setting. connectServer() then reads the greeting, says EHLO, switches
 * to TLS and authenticates; sendMail() sends the envelope and the message; disconnectServer() says
 * QUIT. Each step reports failure through fail(), which records a step name and reason in outcome_
 * and returns false, so a chain of && stops at the first failure. receiveResponse() fills why_ and
 * lastReply_, which callers turn into reasons and keyword tests.
 */
#include "mail/SmtpDelivery.h"

#include "mail/Base64.h"
#include "mail/MimeEncoder.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>

namespace kp {

namespace {

// SMTP's limit for a line of the message, without its CR LF.
constexpr std::size_t kMaxMessageLine = 998;
// Keeps time-out arithmetic far from overflow; no one waits two years for a reply.
constexpr std::int64_t kMaxTimeoutUnits = 1'000'000;
// The longest piece of a reply or setting copied into a reason, so one report line stays short.
constexpr std::size_t kMaxReasonBytes = 200;

bool hasLineBreak(std::string_view text) {
    return text.find_first_of("\r\n") != std::string_view::npos;
}

// The final line of a reply, printable and short enough for one report line.
std::string summary(std::string_view replyText) {
    // Only the last line counts: for "250-a\r\n250 b\r\n", the trailing CR LF goes first, then
    // everything up to the last break, leaving "250 b". Bytes outside printable ASCII become "?".
    if (replyText.ends_with("\r\n")) {
        replyText.remove_suffix(2);
    }
    if (const std::size_t lastBreak = replyText.rfind("\r\n"); lastBreak != std::string_view::npos) {
        replyText.remove_prefix(lastBreak + 2);
    }
    std::string line;
    for (char c : replyText.substr(0, kMaxReasonBytes)) {
        const auto u = static_cast<unsigned char>(c);
        line += u >= 0x20 && u < 0x7f ? c : '?';
    }
    return line;
}

// A setting's value as it may stand in a report line.
std::string printable(std::string_view text) {
    // Unlike summary(), bytes of 0x80 and above stay, so a UTF-8 setting shows as typed; control
    // bytes and DEL become "?".
    std::string shown;
    for (char c : text.substr(0, kMaxReasonBytes)) {
        const auto u = static_cast<unsigned char>(c);
        shown += u >= 0x20 && u != 0x7f ? c : '?';
    }
    return shown;
}

std::string lowerCase(std::string_view text) {
    std::string lower(text);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower;
}

std::string minutes(std::int64_t count) {
    // Singular only for exactly 1, so 0 and -1 both read "minutes".
    return std::to_string(count) + (count == 1 ? " minute" : " minutes");
}

} // namespace

SmtpDelivery::SmtpDelivery(MailJob job) : SmtpDelivery(std::move(job), Options{}) {}

SmtpDelivery::SmtpDelivery(MailJob job, Options options)
    : bHtml(job.bHtml), body(std::move(job.body)), subject(std::move(job.subject)),
      recipients(std::move(job.recipients)), options_(std::move(options)), stream_(options_.cancel) {}

SmtpDelivery::Outcome SmtpDelivery::run(const Settings& settings) {
    iEmailPort = settings.iEmailPort;
    iEmailTimeout = settings.iEmailTimeout;
    emailServer = settings.emailServer;
    emailSender = settings.emailSender;
    emailUsername = settings.emailUsername;
    emailPassword = settings.emailPassword;
    emailSecurity = settings.emailSecurity;
    // The outcome is reset on each run. The envelope and security checks come before any
    // connection, so a bad setting fails without touching the network.
    outcome_ = {};

    // An address with a line break would smuggle commands into the session.
    if (hasLineBreak(emailSender) || std::any_of(recipients.begin(), recipients.end(), hasLineBreak)) {
        fail("envelope", "an address contains a line break");
        return outcome_;
    }
    // A value that means nothing is never taken for "no TLS": the password would go out in clear.
    const std::optional<bool> tls = wantsTls(emailSecurity);
    if (!tls) {
        fail("security", "the security setting \"" + printable(emailSecurity) +
                             "\" is none of \"SSL\", \"TLS\" or \"None\"");
        return outcome_;
    }
    tls_ = *tls;
    if (connectServer() && sendMail()) {
        outcome_.delivered = true;
    }
    // Runs after every path past the checks, even a failed step, and sends QUIT only if the stream
    // is still open.
    disconnectServer();
    return outcome_;
}

bool SmtpDelivery::fail(std::string step, std::string reason) {
    outcome_.step = std::move(step);
    outcome_.reason = std::move(reason);
    return false;
}

ClientStream::Clock::time_point SmtpDelivery::replyDeadline() const {
    // The time-out is clamped to 0..1'000'000 units. A value of -3 gives a deadline of now, but
    // receiveResponse() refuses a time-out of 0 or below before it waits at all.
    return ClientStream::Clock::now() +
           options_.timeoutUnit * std::clamp<std::int64_t>(iEmailTimeout, 0, kMaxTimeoutUnits);
}

ClientStream::Clock::time_point SmtpDelivery::ioDeadline() const {
    // Connecting and writing are not reply waits; they get at least one unit even with a 0 time-out.
    return ClientStream::Clock::now() +
           options_.timeoutUnit * std::clamp<std::int64_t>(iEmailTimeout, 1, kMaxTimeoutUnits);
}

bool SmtpDelivery::connectServer() {
    if (emailServer.empty()) {
        return fail("connect", "no mail server is set");
    }
    // The range check comes before the cast to uint16_t, which would otherwise turn 65536 into 0.
    if (iEmailPort < 1 || iEmailPort > 65535) {
        return fail("connect", "port " + std::to_string(iEmailPort) + " is not a TCP port");
    }
    if (!stream_.connect(emailServer, static_cast<std::uint16_t>(iEmailPort), ioDeadline())) {
        return fail("connect", stream_.error());
    }
    // If no greeting arrives within greetingWait and TLS is wanted, the server is taken to expect
    // TLS from the start: the handshake runs and the 220 greeting is read over it. Without TLS,
    // the silence is a failure.
    if (!stream_.waitReadable(ClientStream::Clock::now() + options_.greetingWait)) {
        if (!tls_) {
            return fail("greeting", "the server sent no greeting");
        }
        if (!setSecurity()) { // a silent server expects TLS from the first byte
            return false;
        }
    }
    if (!receiveResponse(220)) {
        return fail("greeting", why_);
    }
    sayHello();
    // A plain stream with TLS wanted must upgrade through STARTTLS. A server that does not offer
    // it fails here instead of receiving the password in clear.
    if (tls_ && !stream_.isTls()) {
        if (!IsKeywordSuppported(ehloReply_, "STARTTLS")) {
            return fail("STARTTLS", "the server does not offer it, and security \"" +
                                        printable(emailSecurity) + "\" allows no plain session");
        }
        if (!command("STARTTLS", "STARTTLS\r\n", 220) || !setSecurity()) {
            return false;
        }
        sayHello(); // what the server offers over TLS replaces what it offered before
    }
    return authenticate(ehloReply_);
}

bool SmtpDelivery::authenticate(const std::string& ehloReply) {
    // No AUTH keyword means no login is needed. LOGIN is tried before PLAIN when both are offered,
    // with name and password each in Base64.
    if (!IsKeywordSuppported(ehloReply, "AUTH")) {
        return true;
    }
    if (emailUsername.empty() || emailPassword.empty()) {
        return fail("AUTH", "the server asks for a user name and password, and none is set");
    }
    if (IsKeywordSuppported(ehloReply, "LOGIN")) {
        return command("AUTH LOGIN", "AUTH LOGIN\r\n", 334) &&
               command("AUTH LOGIN user name", Base64::encode(emailUsername) + "\r\n", 334) &&
               command("AUTH LOGIN password", Base64::encode(emailPassword) + "\r\n", 235);
    }
    if (IsKeywordSuppported(ehloReply, "PLAIN")) {
        // PLAIN sends user, NUL, user, NUL, password as one Base64 string, so the login authorizes
        // as the same user.
        std::string identity = emailUsername;
        identity += '\0';
        identity += emailUsername;
        identity += '\0';
        identity += emailPassword;
        return command("AUTH PLAIN", "AUTH PLAIN " + Base64::encode(identity) + "\r\n", 235);
    }
    return true; // no mechanism we speak: try without
}

bool SmtpDelivery::sendMail() {
    if (emailSender.empty()) {
        return fail("MAIL FROM", "no sender address is set");
    }
    // The encoding is chosen before MAIL FROM because an 8-bit body needs BODY=8BITMIME on that
    // command; 7bit and quoted-printable bodies send no parameter.
    const TransferEncoding encoding = transferEncoding(body, IsKeywordSuppported(ehloReply_, "8BITMIME"));
    const std::string bodyType = encoding == TransferEncoding::EightBit ? " BODY=8BITMIME" : "";
    if (!command("MAIL FROM", "MAIL FROM:<" + emailSender + ">" + bodyType + "\r\n", 250)) {
        return false;
    }
    if (recipients.empty()) {
        return fail("RCPT TO", "the mail has no recipients");
    }
    // Recipients are sent and answered one at a time; the first refused address ends the delivery
    // and is named in the reason.
    for (const auto& recipient : recipients) {
        if (!stream_.writeAll("RCPT TO:<" + recipient + ">\r\n", ioDeadline())) {
            return fail("RCPT TO", "<" + recipient + ">: " + stream_.error());
        }
        if (!receiveResponse(250)) {
            return fail("RCPT TO", "<" + recipient + ">: " + why_);
        }
    }
    if (!command("DATA", "DATA\r\n", 354)) {
        return false;
    }
    // Header and blank line, then the dot-stuffed body, then CR LF, an empty line and the lone
    // dot. The first break ends the body's last line even when the body has no final line feed.
    std::string message = formatHeader(options_.now(), encoding);
    message +=
        stuffDots(encoding == TransferEncoding::QuotedPrintable ? MimeEncoder::quotedPrintable(body) : body);
    message += "\r\n\r\n.\r\n";
    return command("message", message, 250);
}

void SmtpDelivery::disconnectServer() {
    // QUIT goes out only on an open stream; a TooLong reply has already closed it.
    if (stream_.isOpen()) {
        sayQuit();
    }
    stream_.close();
}

bool SmtpDelivery::command(const char* step, std::string_view text, int expected) {
    if (!stream_.writeAll(text, ioDeadline())) {
        return fail(step, stream_.error());
    }
    if (!receiveResponse(expected)) {
        return fail(step, why_);
    }
    return true;
}

bool SmtpDelivery::receiveResponse(int expected) {
    return receiveResponse(expected, replyDeadline());
}

bool SmtpDelivery::receiveResponse(int expected, ClientStream::Clock::time_point deadline) {
    // lastReply_ is emptied first, so after any failure its text is empty and a failed EHLO leaves
    // ehloReply_ empty. A time-out of 0 or below fails every wait at once.
    lastReply_ = {};
    if (iEmailTimeout <= 0) {
        why_ = "no reply is awaited with a time-out of " + minutes(iEmailTimeout);
        return false;
    }
    if (!stream_.isOpen()) {
        why_ = stream_.error().empty() ? "the connection is closed" : stream_.error();
        return false;
    }
    switch (reader_.read(stream_, deadline, lastReply_)) {
    case SmtpReplyReader::Status::Ok:
        break;
    case SmtpReplyReader::Status::TimedOut:
        why_ = "no reply within " + minutes(iEmailTimeout);
        return false;
    case SmtpReplyReader::Status::Closed:
    case SmtpReplyReader::Status::Failed:
        why_ = stream_.error();
        return false;
    case SmtpReplyReader::Status::TooLong:
        stream_.close(); // whatever it is, it is not an SMTP server
        why_ = "the reply is longer than " + std::to_string(SmtpReplyReader::kMaxReplyBytes) + " bytes";
        return false;
    }
    // Any other code fails with the reply's last line, for example "answered 550 no such user".
    if (lastReply_.code != expected) {
        why_ = "answered " + summary(lastReply_.text);
        return false;
    }
    return true;
}

void SmtpDelivery::sayHello() {
    // The EHLO reply is kept for the keyword tests; a refusal shows in the steps that follow.
    ehloReply_.clear();
    // If the write fails, ehloReply_ stays empty, so every later keyword test is false.
    if (stream_.writeAll("EHLO " + emailServer + "\r\n", ioDeadline())) {
        (void)receiveResponse(250);
        ehloReply_ = lastReply_.text;
    }
}

void SmtpDelivery::sayQuit() {
    // The reply ends nothing but the session; its wait is short whatever the time-out setting.
    const auto quitBy = ClientStream::Clock::now() + options_.quitWait;
    // Both waits take the earlier of their normal deadline and quitBy, so a long time-out never
    // delays closing by more than quitWait.
    if (stream_.writeAll("QUIT\r\n", std::min(ioDeadline(), quitBy))) {
        (void)receiveResponse(221, std::min(replyDeadline(), quitBy));
    }
}

bool SmtpDelivery::setSecurity() {
    if (!stream_.startTls(emailServer, ioDeadline())) {
        return fail("TLS", stream_.error());
    }
    // Once the handshake succeeds, the reply reader is cleared before any reply is read over TLS.
    reader_.clear();
    return true;
}

// Blanks are trimmed and case is ignored: " Ssl " and "TLS" give true, "" and "NONE" give false,
// and any other word, such as "starttls", gives no value.
std::optional<bool> SmtpDelivery::wantsTls(std::string_view security) {
    static constexpr std::string_view kBlanks = " \t\r\n\f\v";
    const std::size_t first = security.find_first_not_of(kBlanks);
    const std::string value =
        first == std::string_view::npos
            ? std::string()
            : lowerCase(security.substr(first, security.find_last_not_of(kBlanks) - first + 1));
    if (value == "ssl" || value == "tls") {
        return true;
    }
    if (value.empty() || value == "none") {
        return false;
    }
    return std::nullopt;
}

// A NUL byte, or a line of more than 998 bytes with CR not counted, forces quoted-printable at
// once; a 999-byte line of "a" does this. Otherwise pure ASCII is 7bit, and non-ASCII text is 8bit
// only when the server offered 8BITMIME.
SmtpDelivery::TransferEncoding SmtpDelivery::transferEncoding(std::string_view body, bool eightBitMime) {
    bool ascii = true;
    std::size_t lineLength = 0;
    for (const char c : body) {
        if (c == '\n') {
            lineLength = 0;
        } else if (c == '\0' || (c != '\r' && ++lineLength > kMaxMessageLine)) {
            return TransferEncoding::QuotedPrintable;
        }
        ascii = ascii && static_cast<unsigned char>(c) < 0x80;
    }
    if (ascii) {
        return TransferEncoding::SevenBit;
    }
    return eightBitMime ? TransferEncoding::EightBit : TransferEncoding::QuotedPrintable;
}

std::string SmtpDelivery::formatHeader(std::chrono::system_clock::time_point composed,
                                       TransferEncoding encoding) const {
    static constexpr std::array<const char*, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // The Date header uses local time for the instant options_.now() gave; kMonths.at() throws for
    // a month outside 0..11.
    const std::time_t seconds = std::chrono::system_clock::to_time_t(composed);
    std::tm local{};
    localtime_r(&seconds, &local);
    std::string header = "Date: " + std::to_string(local.tm_mday) + " " +
                         kMonths.at(static_cast<std::size_t>(local.tm_mon)) + " " +
                         std::to_string(local.tm_year + 1900) + " " + std::to_string(local.tm_hour) + ":" +
                         std::to_string(local.tm_min) + ":" + std::to_string(local.tm_sec) + "\r\n";
    header += "From: <" + emailSender + ">\r\n";
    header += "To: ";
    for (std::size_t i = 0; i < recipients.size(); ++i) {
        header += (i == 0 ? "<" : ",<") + recipients[i] + ">";
    }
    header += "\r\n";
    // A line break in the subject would start header lines of its own.
    std::string oneLineSubject = subject.empty() ? std::string(" ") : subject;
    std::replace_if(
        oneLineSubject.begin(), oneLineSubject.end(), [](char c) { return c == '\r' || c == '\n'; }, ' ');
    static constexpr std::string_view kSubject = "Subject: ";
    header += kSubject;
    header += MimeEncoder::needsEncodedWords(oneLineSubject)
                  ? MimeEncoder::encodedWords(oneLineSubject, kSubject.size())
                  : oneLineSubject;
    header += "\r\n";
    header += "MIME-Version: 1.0\r\n";
    header +=
        bHtml ? "Content-Type: text/html; charset=utf-8\r\n" : "Content-Type: text/plain; charset=utf-8\r\n";
    header += "Content-Transfer-Encoding: ";
    switch (encoding) {
    case TransferEncoding::SevenBit:
        header += "7bit\r\n";
        break;
    case TransferEncoding::EightBit:
        header += "8bit\r\n";
        break;
    case TransferEncoding::QuotedPrintable:
        header += "quoted-printable\r\n";
        break;
    }
    header += "\r\n";
    return header;
}

// Doubles a dot that starts the text or follows a line feed: ".a\n.b" becomes "..a\n..b", so no
// body line can read as the end-of-data dot.
std::string SmtpDelivery::stuffDots(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 16);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // After any line feed, not only CR LF: some servers end a line at a bare LF.
        if (text[i] == '.' && (i == 0 || text[i - 1] == '\n')) {
            out += '.';
        }
        out += text[i];
    }
    return out;
}

// Case-insensitive search for the keyword as a word of the reply: it must follow a blank, "-" or
// "=", and be followed by a blank, "=" or CR LF. In "250-AUTH LOGIN PLAIN\r\n", AUTH, LOGIN and
// PLAIN all match. Starting at 1 gives each position a byte before it, and the strict bound leaves
// at least one byte after, so front() always exists.
bool SmtpDelivery::IsKeywordSuppported(std::string_view replyText, std::string_view keyword) {
    if (keyword.empty()) {
        return false;
    }
    auto sameLetters = [](std::string_view a, std::string_view b) {
        return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
        });
    };
    for (std::size_t pos = 1; pos + keyword.size() < replyText.size(); ++pos) {
        const char before = replyText[pos - 1];
        if ((before != ' ' && before != '-' && before != '=') ||
            !sameLetters(replyText.substr(pos, keyword.size()), keyword)) {
            continue;
        }
        const std::string_view after = replyText.substr(pos + keyword.size());
        if (after.front() == ' ' || after.front() == '=' || after.starts_with("\r\n")) {
            return true;
        }
    }
    return false;
}

} // namespace kp
