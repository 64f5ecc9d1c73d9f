#pragma once

#include <string>
#include <vector>

namespace kp {

// One mail to send: finished subject and body, recipients in RCPT TO order.
struct MailJob {
    std::vector<std::string> recipients;
    std::string subject;
    std::string body;
    bool bHtml = false;

    bool operator==(const MailJob&) const = default;
};

// Takes mail jobs; delivery happens elsewhere (bounded workers), never on the caller's thread.
// send() never waits: the receiver calls it for each matching action.
class MailSender {
public:
    virtual ~MailSender() = default;
    virtual void send(MailJob job) = 0;
};

} // namespace kp
