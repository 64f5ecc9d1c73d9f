/*
 * Combines a settings holder, a mail sender and action runner, the start of the export, removal
 * and syslog threads, and the command-pipe loop. run() reads the settings at start-up, starts the
 * threads, then loops on the FIFO. It opens the pipe non-blocking, polls it together with an
 * eventfd that stop() writes, and feeds the bytes it reads to a PipeMessageSplitter. Each complete
 * message then runs "read" (reload) or "email" (queue a mail). READY=1 goes to systemd once both
 * receiverBound() and a pipe open have been reported.
 */
#include "daemon/SettingsPipe.h"

#include "maintenance/ExportThread.h"
#include "actions/ActionRunner.h"
#include "Paths.h"
#include "PipeMessage.h"
#include "maintenance/RemovalThread.h"
#include "SettingsDocument.h"
#include "mail/SmtpMailSender.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "receiver/SyslogThread.h"
#include "actions/SystemdJournalWriter.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <systemd/sd-daemon.h>

#include <cerrno>
#include <cstring>

namespace kp {
namespace {
// Used both as the pause after a failed open and as the poll timeout after which an idle pipe is
// checked.
constexpr int kRetryMilliseconds = 3000;

// A text from the pipe, fit for one line of the log: short, and printable ASCII only.
std::string quotable(std::string_view text) {
    // A 50-character text is shown as its first 40 characters followed by "...". Quotes and bytes
    // outside printable ASCII become '?', so the quotes placed around the text in the log stay
    // unambiguous.
    constexpr std::size_t kShown = 40;
    std::string shown;
    for (const char c : text.substr(0, kShown)) {
        shown.push_back(c >= 0x20 && c < 0x7F && c != '"' ? c : '?');
    }
    if (text.size() > kShown) {
        shown += "...";
    }
    return shown;
}
} // namespace

SettingsPipe::SettingsPipe(std::string dataDirectory, ErrorReporter& reporter, StoreNotifier& notifier)
    : dataDirectory_(std::move(dataDirectory)), reporter_(reporter), notifier_(notifier),
      settings_(std::make_shared<const Settings>()),
      mailSender_(std::make_unique<SmtpMailSender>([this] { return settings(); }, reporter_)),
      actionDispatcher_(
          std::make_unique<ActionRunner>(reporter, *mailSender_, std::make_unique<SystemdJournalWriter>())),
      stopEvent_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

SettingsPipe::~SettingsPipe() = default;

std::shared_ptr<const Settings> SettingsPipe::settings() const {
    std::lock_guard lock(settingsMutex_);
    return settings_;
}

void SettingsPipe::setSettings(std::shared_ptr<const Settings> settings) {
    std::lock_guard lock(settingsMutex_);
    settings_ = std::move(settings);
}

void SettingsPipe::clearStore() {
    for (const auto& path : listStoreFiles(dataDirectory_)) {
        ::unlink(path.c_str());
    }
}

void SettingsPipe::readSettings() { readSettingsDocument(false); }

void SettingsPipe::readSettingsAtStartUp() { readSettingsDocument(true); }

void SettingsPipe::readSettingsDocument(bool startUp) {
    const std::string path = dataDirectory_ + "/" + paths::kSettingsFileName;
    LoadedDocument doc = loadSettingsDocument(path);
    switch (doc.state) {
    case LoadedDocument::State::Ok:
        setSettings(std::make_shared<const Settings>(Settings::fromDocument(doc.object)));
        return;
    case LoadedDocument::State::Unreadable:
        reporter_.report("settings", "Failed to read settings document " + path + ": it " + doc.error +
                                         "; using empty settings");
        setSettings(std::make_shared<const Settings>());
        return;
    case LoadedDocument::State::Missing:
        if (startUp) {
            firstStart(path);
            return;
        }
        [[fallthrough]];
    case LoadedDocument::State::NotAFile:
        // No document to read. Only a start-up that finds nothing at all is a first start: a reload,
        // or a dangling link or a directory in the document's place, never touches the store.
        reporter_.report("settings", "Failed to read settings document " + path + ": it " + doc.error +
                                         (startUp ? "; using empty settings" : "; keeping the settings in force"));
        return;
    }
}

void SettingsPipe::firstStart(const std::string& path) {
    // The store of an earlier installation is not ours to keep.
    clearStore();
    nlohmann::json defaults = defaultSettingsDocument();
    setSettings(std::make_shared<const Settings>(Settings::fromDocument(defaults)));
    if (!ensureDirectory(dataDirectory_) || !writeSettingsDocument(path, defaults)) {
        reporter_.report("settings", "Failed to write default settings document " + path + ": " +
                                         std::strerror(errno));
    }
}

void SettingsPipe::handleMessage(std::string_view bytes) {
    // A splitter of its own: these bytes are handled apart from any partial message held by the
    // loop, and finish() ends whatever they leave open.
    PipeMessageSplitter splitter;
    std::vector<std::string> messages;
    splitter.feed(bytes, messages);
    splitter.finish(messages);
    handleCommands(messages);
    reportSkipped(splitter.takeCounts());
}

void SettingsPipe::handleCommands(std::vector<std::string>& messages) {
    for (const auto& text : messages) {
        const auto message = pipe_message::decode(text);
        // A message that fails to decode gets an empty command and falls into the "not a command"
        // branch, so sendEmail only ever sees a decoded object.
        const std::string command = message ? pipe_message::command(*message) : std::string();
        if (command == pipe_message::kRead) {
            readSettings();
        } else if (command == pipe_message::kEmail) {
            sendEmail(*message);
        } else {
            reporter_.report("pipe-command", "Ignoring a command pipe message whose \"Settings\" is " +
                                                 (command.empty() ? std::string("not a command")
                                                                  : "\"" + quotable(command) + "\", not \"read\" or \"email\""));
        }
    }
    // Emptied so that the next feed does not run these commands a second time.
    messages.clear();
}

void SettingsPipe::reportSkipped(const PipeMessageSplitter::Counts& counts) {
    // takeCounts resets the counts, so each call reports only what was skipped since the last one.
    // kMessageLimit >> 20 turns bytes into MiB, rounding down.
    if (counts.skippedBytes > 0) {
        reporter_.report("pipe-garbage", "Ignoring " + std::to_string(counts.skippedBytes) +
                                             " bytes on the command pipe that are not a JSON object "
                                             "message, up to the next \"{\"");
    }
    if (counts.oversized > 0) {
        reporter_.report("pipe-oversized", "Ignoring " + std::to_string(counts.oversized) +
                                               " command pipe messages larger than " +
                                               std::to_string(pipe_message::kMessageLimit >> 20) + " MiB");
    }
}

void SettingsPipe::sendEmail(const nlohmann::json& message) {
    MailJob job;
    job.recipients = json_read::strings(message, "Recipients");
    job.subject = json_read::string(message, "Subject");
    job.body = json_read::string(message, "Body");
    job.bHtml = json_read::boolean(message, "Html");
    mailSender_->send(std::move(job));
}

bool SettingsPipe::createPipe() {
    const std::string path = dataDirectory_ + "/" + paths::kPipeFileName;
    (void)ensureDirectory(dataDirectory_);
    // EEXIST is accepted; the stat below then checks that what already exists is a FIFO.
    if (::mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST) {
        reporter_.report("pipe", "Failed to create command pipe " + path + ": " + std::strerror(errno) +
                                     "; retrying");
        return false;
    }
    struct stat st {};
    // stat follows links, so a link to a FIFO passes this check.
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        reporter_.report("pipe", "Failed to create command pipe " + path +
                                     ": a file of another kind is there; retrying");
        return false;
    }
    ::chmod(path.c_str(), 0666); // the console's user must be able to write, whatever the umask
    return true;
}

UniqueFd SettingsPipe::openPipe() {
    if (!createPipe()) {
        return {};
    }
    const std::string path = dataDirectory_ + "/" + paths::kPipeFileName;
    // Non-blocking: the open returns at once and poll() waits for a writer, so stop() can end the wait.
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    // Failure is reported and an empty descriptor is returned; pipeLoop retries after the pause.
    if (!fd) {
        reporter_.report("pipe", "Failed to open command pipe " + path + ": " + std::strerror(errno) + "; retrying");
    }
    return fd;
}

void SettingsPipe::startThreads() {
    exportThread_ = ExportThread::launch(*this, reporter_);
    removalThread_ = RemovalThread::launch(*this, notifier_, removalLock, reporter_);
    syslogThread_ = SyslogThread::start(*this, notifier_, actionDispatcher_.get());
}

void SettingsPipe::stop() {
    const std::uint64_t one = 1;
    (void)!::write(stopEvent_.get(), &one, sizeof one);
}

bool SettingsPipe::waitForStop(int milliseconds) {
    pollfd p{stopEvent_.get(), POLLIN, 0};
    // True once stop() has been called, whether before or during the wait. False on timeout or on
    // a poll error such as EINTR.
    return ::poll(&p, 1, milliseconds) > 0;
}

void SettingsPipe::receiverBound() { markReady(true, false); }

// The flags are only ever set, never cleared, and READY=1 is sent once, by whichever of the two
// threads reports second. The mutex keeps both from announcing.
void SettingsPipe::markReady(bool socketBound, bool pipeOpen) {
    std::lock_guard lock(readyMutex_);
    socketBound_ = socketBound_ || socketBound;
    pipeOpen_ = pipeOpen_ || pipeOpen;
    if (socketBound_ && pipeOpen_ && !readyAnnounced_) {
        readyAnnounced_ = true;
        sd_notify(0, "READY=1"); // a no-op when not started by systemd
    }
}

void SettingsPipe::run() {
    // Settings are read before the threads start, so the threads begin with the snapshot from the
    // document.
    readSettingsAtStartUp();
    startThreads();
    pipeLoop();
}

void SettingsPipe::pipeLoop() {
    const std::string path = dataDirectory_ + "/" + paths::kPipeFileName;
    UniqueFd fd;
    PipeMessageSplitter splitter;
    std::vector<std::string> messages;
    char buffer[65536];
    for (;;) {
        if (!fd) {
            fd = openPipe();
            if (!fd) {
                if (waitForStop(kRetryMilliseconds)) {
                    return;
                }
                continue;
            }
            // Called after every reopen; only the first call can complete readiness.
            markReady(false, true);
        }
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, kRetryMilliseconds);
        if (ready < 0) {
            continue; // EINTR
        }
        // Stop is checked before the pipe, so data still waiting on the pipe at stop is left
        // unread.
        if (fds[1].revents != 0) {
            return;
        }
        if (ready == 0) {
            // Idle: the pipe (or the whole data directory) may have been deleted; make a new one.
            if (!refersTo(fd.get(), path)) {
                fd.reset();
            }
            continue;
        }
        // Each message is handled as soon as its last byte is read: a writer that keeps the pipe
        // open, or writes slowly, holds back no one else's message.
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                // The splitter carries a message's partial bytes across reads until its last byte
                // arrives.
                splitter.feed(std::string_view(buffer, static_cast<std::size_t>(n)), messages);
                handleCommands(messages);
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                break; // a writer is still connected: wait for more
            }
            // End of file (every writer closed, or a read error): what is unfinished stays so. Open
            // anew for the next writer before letting go of this descriptor, so a reader is always there.
            splitter.finish(messages);
            handleCommands(messages);
            // If this open fails, fd becomes empty and the next iteration retries after the pause.
            UniqueFd next = openPipe();
            fd = std::move(next);
            break;
        }
        // Skipped bytes are reported once per poll wake-up, so a burst of garbage produces one
        // line rather than one per read.
        reportSkipped(splitter.takeCounts());
    }
}

} // namespace kp
