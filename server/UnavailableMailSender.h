#pragma once

#include "ErrorReporter.h"
#include "MailJob.h"

namespace kp {

// Stands in for mail delivery while the server is built without it: each job is dropped and
// one rate-limited line on standard error says so. Nothing pretends to send.
class UnavailableMailSender final : public MailSender {
public:
    explicit UnavailableMailSender(ErrorReporter& reporter) : reporter_(reporter) {}
    void send(MailJob job) override;

private:
    ErrorReporter& reporter_;
};

} // namespace kp
