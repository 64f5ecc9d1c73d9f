#pragma once

#include "Settings.h"
#include "actions/WorkerPool.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsSource.h"
#include "mail/MailJob.h"
#include "mail/SmtpDelivery.h"

#include <chrono>
#include <memory>

namespace kp {

class HealthCounters;

// The server's mail sender: each mail becomes one SmtpDelivery on a small pool of mail workers,
// with the mail-server settings in force when it starts, and its outcome becomes one line on
// standard error. Owned by the Daemon; send() may be called from any thread and never waits
// for a server.
class SmtpMailSender final : public MailSender {
public:
    static constexpr std::size_t kWorkers = 4;
    static constexpr std::size_t kQueueLimit = 256;

    // `health`, when given, counts the mails sent and failed.
    SmtpMailSender(const SettingsSource& settings, ErrorReporter& reporter,
                   SmtpDelivery::Options options = {}, HealthCounters* health = nullptr);

    void send(MailJob job) override;
    // Gives the queued and running mails up to `grace`, then drops those still queued and cuts the
    // running sessions short (each reported as failed); returns how many were dropped.
    std::size_t stop(std::chrono::milliseconds grace);
    // Waits until every mail sent so far has ended (tests).
    void drain();

private:
    void deliver(MailJob job);

    const SettingsSource& settings_;
    ErrorReporter& reporter_;
    SmtpDelivery::Options options_;
    HealthCounters* health_;
    WorkerPool pool_; // last: its workers end before the members they use
};

} // namespace kp
