#pragma once

#include "mail/SmtpDelivery.h"
#include "daemon/ErrorReporter.h"
#include "mail/MailJob.h"
#include "Settings.h"
#include "actions/WorkerPool.h"

#include <functional>
#include <memory>

namespace kp {

// The server's mail sender: each mail becomes one SmtpDelivery on a small pool of mail workers,
// with the mail-server settings in force when it starts, and its outcome becomes one line on
// standard error. Owned by SettingsPipe; send() may be called from any thread and never waits
// for a server.
class SmtpMailSender final : public MailSender {
public:
    using SettingsSource = std::function<std::shared_ptr<const Settings>()>;

    static constexpr std::size_t kWorkers = 4;
    static constexpr std::size_t kQueueLimit = 256;

    SmtpMailSender(SettingsSource settings, ErrorReporter& reporter, SmtpDelivery::Options options = {});

    void send(MailJob job) override;
    // Waits until every mail sent so far has ended (tests).
    void drain();

private:
    void deliver(MailJob job);

    SettingsSource settings_;
    ErrorReporter& reporter_;
    SmtpDelivery::Options options_;
    WorkerPool pool_; // last: its workers end before the members they use
};

} // namespace kp
