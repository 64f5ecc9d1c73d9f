#include "daemon/Daemon.h"

#include "actions/SystemdJournalWriter.h"
#include "daemon/DataDirectoryCheck.h"
#include "daemon/SystemdSockets.h"

#include <systemd/sd-daemon.h>

#include <unistd.h>

#include <climits>
#include <ctime>

namespace kp {
namespace {

// This collector's name in the messages it forwards.
std::string collectorName() {
    char name[HOST_NAME_MAX + 1] = {};
    if (::gethostname(name, sizeof name - 1) != 0 || name[0] == '\0') {
        return "localhost";
    }
    return name;
}

} // namespace

Daemon::Daemon(Options options)
    : options_(std::move(options)), startTime_(static_cast<double>(std::time(nullptr))),
      notifier_(std::make_unique<DbusStoreNotifier>(reporter_)), settings_(options_.dataDirectory, reporter_),
      mail_(std::make_unique<SmtpMailSender>(settings_, reporter_, SmtpDelivery::Options{}, &health_)),
      forwarding_(
          std::make_unique<Forwarding>(reporter_, Forwarding::Config{.dataDirectory = options_.dataDirectory,
                                                                     .collector = collectorName(),
                                                                     .openQueue = &ForwardQueue::open,
                                                                     .connect = &ForwardConnection::create,
                                                                     .forwarder = {},
                                                                     .settings = &settings_})),
      actions_(std::make_unique<ActionRunner>(reporter_, *mail_, std::make_unique<SystemdJournalWriter>(),
                                              ActionRunner::Limits{}, forwarding_.get())) {}

Daemon::~Daemon() {
    stop();
}

void Daemon::start() {
    checkDataDirectory(options_.dataDirectory, reporter_);
    settings_.readSettingsAtStartUp();
    // What the queues kept from the last run goes on at once, before any new event.
    forwarding_->update(settings_.snapshot());
    const std::uint16_t port = configuredSyslogPort(reporter_);
    PassedSockets passed =
        takePassedSockets(port, static_cast<std::uint16_t>(settings_.snapshot()->iInputTlsPort), reporter_);
    export_ = std::make_unique<ExportThread>(settings_, options_.dataDirectory, reporter_,
                                             &std::chrono::steady_clock::now, &health_);
    removal_ = std::make_unique<RemovalThread>(settings_, options_.dataDirectory, *notifier_, removalLock_,
                                               reporter_);
    resolver_ = std::make_unique<HostResolver>(reporter_);
    receiver_ =
        std::make_unique<SyslogThread>(settings_, reporter_, *notifier_, actions_.get(),
                                       SyslogThread::Config{.dataDirectory = options_.dataDirectory,
                                                            .port = port,
                                                            .bound = [this] { markReady(true, false); },
                                                            .socket = std::move(passed.datagram),
                                                            .hostNames = resolver_.get(),
                                                            .health = &health_});
    // The stream listener's thread has an intake of its own: a busy connection never waits for the
    // UDP receiver, nor it for a connection.
    streamIntake_ = std::make_unique<EventIntake>(settings_, reporter_, *notifier_, actions_.get(),
                                                  EventIntake::Config{.dataDirectory = options_.dataDirectory,
                                                                      .hostNames = resolver_.get(),
                                                                      .health = &health_});
    EventIntake& intake = *streamIntake_;
    streams_ = std::make_unique<StreamListener>(
        settings_, reporter_, intake,
        StreamListener::Config{.port = port,
                               .tcpSocket = std::move(passed.tcp),
                               .tlsSocket = std::move(passed.tls),
                               .sinkIdleInterval = [&intake] { return intake.idleInterval(); },
                               .sinkIdle = [&intake] { intake.idle(); },
                               .sinkFinish = [&intake] { intake.finish(); }});
    // A reload starts and stops forwarding targets here, on the pipe's thread: opening a queue that a
    // target left on disk reads it through, which a receiving thread must not wait for.
    pipe_ = std::make_unique<CommandPipe>(
        settings_, *mail_, reporter_, [this] { markReady(false, true); },
        [this] { forwarding_->update(settings_.snapshot()); });
    healthWriter_ =
        std::make_unique<HealthWriter>(options_.dataDirectory, reporter_, [this] { return healthFigures(); });
    healthWriter_->start();
    export_->start();
    removal_->start();
    resolver_->start();
    receiver_->start();
    streams_->start();
    pipe_->start();
}

void Daemon::stop() {
    if (!mail_) {
        return;
    }
    // Nothing new comes in; what the receiver holds is stored and announced.
    receiver_.reset();
    streams_.reset();
    streamIntake_.reset();
    // Nothing more is staged: what was sent gets its grace to be delivered, the rest waits on disk.
    forwarding_->stop();
    // Its last figures count every message the receivers took.
    healthWriter_.reset();
    // A lookup in progress gets a second; one the resolver never answers is left behind.
    resolver_.reset();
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

HealthFigures Daemon::healthFigures() const {
    HealthFigures figures = health_.figures();
    figures.startTime = startTime_;
    figures.notificationsDropped = notifier_->dropped();
    figures.actionsRun = actions_->commandsStarted() + actions_->journalWritten();
    figures.actionsDropped = actions_->commandsDropped() + actions_->journalDropped();
    // A reload that names other targets takes effect here too when no event arrives to bring it.
    forwarding_->update(settings_.snapshot());
    figures.forwardTargets = forwarding_->status();
    return figures;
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
