#include "daemon/Daemon.h"

#include "actions/SystemdJournalWriter.h"
#include "daemon/DataDirectoryCheck.h"
#include "daemon/SystemdSockets.h"

#include <systemd/sd-daemon.h>

namespace kp {

Daemon::Daemon(Options options)
    : options_(std::move(options)), notifier_(std::make_unique<DbusStoreNotifier>(reporter_)),
      settings_(options_.dataDirectory, reporter_),
      mail_(std::make_unique<SmtpMailSender>(settings_, reporter_)),
      actions_(std::make_unique<ActionRunner>(reporter_, *mail_, std::make_unique<SystemdJournalWriter>())) {}

Daemon::~Daemon() {
    stop();
}

void Daemon::start() {
    checkDataDirectory(options_.dataDirectory, reporter_);
    settings_.readSettingsAtStartUp();
    const std::uint16_t port = configuredSyslogPort(reporter_);
    PassedSockets passed =
        takePassedSockets(port, static_cast<std::uint16_t>(settings_.snapshot()->iInputTlsPort), reporter_);
    // The stream receiver does not run in this server yet: its sockets would hold connections no
    // one serves.
    for (UniqueFd* stream : {&passed.tcp, &passed.tls}) {
        if (*stream) {
            reporter_.report("passed-socket",
                             "Refusing the stream socket passed by systemd (descriptor " +
                                 std::to_string(stream->get()) +
                                 "): this server receives syslog on its datagram socket only; "
                                 "closing it");
            stream->reset();
        }
    }
    export_ = std::make_unique<ExportThread>(settings_, options_.dataDirectory, reporter_);
    removal_ = std::make_unique<RemovalThread>(settings_, options_.dataDirectory, *notifier_, removalLock_,
                                               reporter_);
    receiver_ =
        std::make_unique<SyslogThread>(settings_, reporter_, *notifier_, actions_.get(),
                                       SyslogThread::Config{.dataDirectory = options_.dataDirectory,
                                                            .port = port,
                                                            .bound = [this] { markReady(true, false); },
                                                            .socket = std::move(passed.datagram)});
    pipe_ = std::make_unique<CommandPipe>(settings_, *mail_, reporter_, [this] { markReady(false, true); });
    export_->start();
    removal_->start();
    receiver_->start();
    pipe_->start();
}

void Daemon::stop() {
    if (!mail_) {
        return;
    }
    // Nothing new comes in; what the receiver holds is stored and announced.
    receiver_.reset();
    pipe_.reset();
    removal_.reset();
    export_.reset();
    // Sends what is queued, then ends its thread.
    notifier_.reset();
    // The journal lane writes what it holds; commands not yet started are dropped.
    actions_.reset();
    stopMail();
}

void Daemon::stopMail() {
    const std::size_t dropped = mail_->stop(options_.mailGrace);
    if (dropped > 0) {
        reporter_.note("Dropped " + std::to_string(dropped) +
                       " queued mails at stop: the mail server did not take them within " +
                       std::to_string(options_.mailGrace.count() / 1000) + " seconds");
    }
    mail_.reset();
}

void Daemon::markReady(bool socketBound, bool pipeOpen) {
    std::lock_guard lock(readyMutex_);
    socketBound_ = socketBound_ || socketBound;
    pipeOpen_ = pipeOpen_ || pipeOpen;
    if (socketBound_ && pipeOpen_ && !readyAnnounced_) {
        readyAnnounced_ = true;
        sd_notify(0, "READY=1"); // a no-op when not started by systemd
    }
}

} // namespace kp
