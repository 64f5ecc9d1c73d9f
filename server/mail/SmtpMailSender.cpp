/*
 * Runs each mail as one task on a pool of mail workers and reports how it ended. deliver() takes
 * one settings snapshot, describes the mail, runs one SmtpDelivery with it and counts the outcome
 * in the health counters when they are given. The pool's cancel signal goes into every delivery's
 * options, so stopping the pool ends the waits of running sessions.
 */
#include "mail/SmtpMailSender.h"

#include "health/HealthCounters.h"

namespace kp {

namespace {

constexpr std::size_t kMaxSubjectInReport = 80;

// Who and what a report line is about, kept to one printable line.
std::string describe(const MailJob& job, const Settings& settings) {
    // The subject keeps at most 80 bytes, with control bytes as blanks and "..." when longer.
    // Recipients become "<a>,<b>", with CR and LF as blanks.
    std::string subject;
    for (char c : job.subject.substr(0, kMaxSubjectInReport)) {
        // The cast keeps bytes from 0x80 up, such as UTF-8, which as signed chars would be
        // negative and become blanks.
        subject += static_cast<unsigned char>(c) < 0x20 ? ' ' : c;
    }
    if (job.subject.size() > kMaxSubjectInReport) {
        subject += "...";
    }
    std::string to;
    for (const auto& recipient : job.recipients) {
        to += (to.empty() ? "<" : ",<") + recipient + ">";
    }
    for (char& c : to) {
        if (c == '\r' || c == '\n') {
            c = ' ';
        }
    }
    return "mail \"" + subject + "\" to " + (to.empty() ? "nobody" : to) + " via " + settings.emailServer +
           ":" + std::to_string(settings.iEmailPort);
}

} // namespace

SmtpMailSender::SmtpMailSender(const SettingsSource& settings, ErrorReporter& reporter,
                               SmtpDelivery::Options options, HealthCounters* health)
    : settings_(settings), reporter_(reporter), options_(std::move(options)), health_(health),
      pool_("mail", kWorkers, kQueueLimit, reporter) {
    options_.cancel = &pool_.cancelled();
}

void SmtpMailSender::send(MailJob job) {
    (void)pool_.submit([this, job = std::move(job)]() mutable { deliver(std::move(job)); });
}

std::size_t SmtpMailSender::stop(std::chrono::milliseconds grace) {
    return pool_.stop(grace);
}

void SmtpMailSender::drain() {
    pool_.drain();
}

void SmtpMailSender::deliver(MailJob job) {
    const std::shared_ptr<const Settings> settings = settings_.snapshot(); // in force as the mail starts
    // Built before the job is moved into the delivery.
    const std::string what = describe(job, *settings);
    SmtpDelivery mail(std::move(job), options_);
    const SmtpDelivery::Outcome outcome = mail.run(*settings);
    if (health_ != nullptr) {
        health_->addMail(outcome.delivered);
    }
    if (outcome.delivered) {
        reporter_.note("Delivered " + what);
    } else if (pool_.cancelled().stopped()) {
        reporter_.report("mail stop", "Failed to send " + what + ": the server stopped in the " +
                                          outcome.step + " step, after the mail's grace");
    } else {
        reporter_.report("mail " + outcome.step,
                         "Failed to send " + what + ": " + outcome.step + ": " + outcome.reason);
    }
}

} // namespace kp
