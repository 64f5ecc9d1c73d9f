#pragma once

#include "actions/ActionRunner.h"
#include "daemon/CommandPipe.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsHolder.h"
#include "forward/Forwarding.h"
#include "health/HealthCounters.h"
#include "health/HealthWriter.h"
#include "mail/SmtpMailSender.h"
#include "maintenance/ExportThread.h"
#include "maintenance/RemovalThread.h"
#include "receiver/EventIntake.h"
#include "receiver/HostResolver.h"
#include "receiver/StreamListener.h"
#include "receiver/SyslogThread.h"
#include "storesignal/DbusStoreNotifier.h"

#include <chrono>
#include <memory>
#include <mutex>
#include <string>

namespace kp {

// The server: owns the error reporter, the store notifier, the settings and every worker, starts
// them and stops them in order. Built by main, which calls start() and, on SIGTERM or SIGINT,
// stop(); every worker reaches the others only through what the Daemon hands it.
class Daemon {
public:
    struct Options {
        std::string dataDirectory;
        // How long queued and running mails may go on once the server stops.
        std::chrono::milliseconds mailGrace{std::chrono::seconds(5)};
    };

    explicit Daemon(Options options);
    Daemon(const Daemon&) = delete;
    Daemon& operator=(const Daemon&) = delete;
    ~Daemon();

    // Reads the settings (a first start writes the default document), then starts the maintenance
    // workers, the host resolver, the UDP receiver, the TCP and TLS listener and the command pipe.
    // Under systemd, READY=1 follows once the socket is bound and the pipe is open.
    void start();
    // Stops the receivers first, UDP then TCP and TLS, which store what they have received in full,
    // then the forwarders (what they sent gets a grace to be delivered; their queues stay on disk),
    // and the host resolver; then the command pipe and the maintenance workers; sends the queued
    // store signals; lets the action lanes finish; gives the queued mail the grace and drops the
    // rest, saying how many. Only the first call does anything.
    void stop();

private:
    void markReady(bool socketBound, bool pipeOpen);
    void stopMail();

    [[nodiscard]] HealthFigures healthFigures() const;

    Options options_;
    ErrorReporter reporter_;
    HealthCounters health_;
    double startTime_;
    std::unique_ptr<DbusStoreNotifier> notifier_;
    SettingsHolder settings_;
    std::unique_ptr<SmtpMailSender> mail_;
    std::unique_ptr<Forwarding> forwarding_;
    std::unique_ptr<ActionRunner> actions_; // after mail_ and forwarding_: it hands work to both
    // Serialises the removal pass's rewrites inside this process.
    std::mutex removalLock_;
    std::mutex readyMutex_;
    bool socketBound_ = false;
    bool pipeOpen_ = false;
    bool readyAnnounced_ = false;
    // Declared last: stopped before anything they use goes away.
    std::unique_ptr<ExportThread> export_;
    std::unique_ptr<RemovalThread> removal_;
    std::unique_ptr<HostResolver> resolver_; // before the receiver: it asks the resolver
    std::unique_ptr<SyslogThread> receiver_;
    std::unique_ptr<EventIntake> streamIntake_; // before streams_, which hands it its frames
    std::unique_ptr<StreamListener> streams_;
    std::unique_ptr<CommandPipe> pipe_;
    std::unique_ptr<HealthWriter> healthWriter_; // reads the notifier and the actions' counts
};

} // namespace kp
