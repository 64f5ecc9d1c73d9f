#pragma once

#include "actions/ActionDispatcher.h"
#include "daemon/ErrorReporter.h"
#include "mail/MailJob.h"
#include "PipeMessage.h"
#include "Settings.h"
#include "storesignal/StoreNotifier.h"
#include "UniqueFd.h"

#include <nlohmann/json_fwd.hpp>

#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

class ExportThread;
class RemovalThread;
class SyslogThread;

// The server's settings holder and command-pipe listener. One instance lives for the whole
// process; its `run` (start-up, then the pipe loop) runs on a thread of its own. Worker threads
// take an immutable settings snapshot from it per batch or per cycle; a "read" command swaps the
// snapshot whole. Destroying it stops and joins the worker threads (tests; the daemon never does).
class SettingsPipe {
public:
    SettingsPipe(std::string dataDirectory, ErrorReporter& reporter, StoreNotifier& notifier);
    SettingsPipe(const SettingsPipe&) = delete;
    SettingsPipe& operator=(const SettingsPipe&) = delete;
    ~SettingsPipe();

    // The settings in force; never null.
    [[nodiscard]] std::shared_ptr<const Settings> settings() const;

    // The "read" command: reads the settings document into a new snapshot. Without a document to
    // read (none, or something that is not a file in its place) it says so and keeps the settings
    // in force; it never touches the store.
    void readSettings();
    // The start-up read: the same, except that when nothing at all stands in the document's place
    // (first start) it clears the store and writes the default document.
    void readSettingsAtStartUp();

    // Start-up and the pipe loop; returns only when stop() is called.
    void run();
    // Starts the worker threads (export, removal, receiver).
    void startThreads();
    // Handles what one writer (or several in quick succession) wrote to the pipe, as a whole.
    void handleMessage(std::string_view bytes);
    // Ends the pipe loop (tests); the daemon never calls it.
    void stop();

    // The receiver calls this once its socket is bound; with the pipe in place the server is ready.
    void receiverBound();

    const std::string& dataDirectory() const { return dataDirectory_; }
    ErrorReporter& reporter() { return reporter_; }
    StoreNotifier& notifier() { return notifier_; }
    // Sends mail on mail workers with the settings in force when each mail starts: test mails
    // from the pipe and the mails of actions.
    MailSender& mailSender() { return *mailSender_; }
    // Runs the actions of accepted events; the receiver calls it for every stored event.
    ActionDispatcher& actionDispatcher() { return *actionDispatcher_; }

    // Serialises the receiver's appends against the removal pass's rewrites inside this process.
    std::mutex removalLock;

private:
    void setSettings(std::shared_ptr<const Settings> settings);
    void readSettingsDocument(bool startUp);
    void firstStart(const std::string& settingsPath);
    void sendEmail(const nlohmann::json& message);
    // Runs the command of each message, in order, and empties `messages`.
    void handleCommands(std::vector<std::string>& messages);
    void reportSkipped(const PipeMessageSplitter::Counts& counts);
    void clearStore();
    bool createPipe();
    UniqueFd openPipe();
    void pipeLoop();
    bool waitForStop(int milliseconds);
    void markReady(bool socketBound, bool pipeOpen);

    std::string dataDirectory_;
    ErrorReporter& reporter_;
    StoreNotifier& notifier_;
    mutable std::mutex settingsMutex_;
    std::shared_ptr<const Settings> settings_;
    std::unique_ptr<MailSender> mailSender_;
    std::unique_ptr<ActionDispatcher> actionDispatcher_; // after mailSender_: it sends through it
    UniqueFd stopEvent_;
    std::mutex readyMutex_;
    bool socketBound_ = false;
    bool pipeOpen_ = false;
    bool readyAnnounced_ = false;
    // Declared last: stopped and joined before anything they use goes away.
    std::unique_ptr<ExportThread> exportThread_;
    std::unique_ptr<RemovalThread> removalThread_;
    std::unique_ptr<SyslogThread> syslogThread_;
};

} // namespace kp
