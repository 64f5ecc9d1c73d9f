#include "SettingsPipe.h"

#include "ExportThread.h"
#include "ActionRunner.h"
#include "Paths.h"
#include "PipeMessage.h"
#include "RemovalThread.h"
#include "SettingsDocument.h"
#include "SmtpMailSender.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "SyslogThread.h"
#include "SystemdJournalWriter.h"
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
constexpr int kRetryMilliseconds = 3000;
// Far beyond any real message: a writer sending more is dropped rather than buffered without bound.
constexpr std::size_t kMessageLimit = 16u << 20;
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
    for (const auto& message : pipe_message::decodeAll(bytes)) {
        const std::string command = pipe_message::command(message);
        if (command == pipe_message::kRead) {
            readSettings();
        }
        if (command == pipe_message::kEmail) {
            sendEmail(message);
        }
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
    if (::mkfifo(path.c_str(), 0666) != 0 && errno != EEXIST) {
        reporter_.report("pipe", "Failed to create command pipe " + path + ": " + std::strerror(errno) +
                                     "; retrying");
        return false;
    }
    struct stat st {};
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
    return ::poll(&p, 1, milliseconds) > 0;
}

void SettingsPipe::receiverBound() { markReady(true, false); }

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
    readSettingsAtStartUp();
    startThreads();
    pipeLoop();
}

void SettingsPipe::pipeLoop() {
    const std::string path = dataDirectory_ + "/" + paths::kPipeFileName;
    UniqueFd fd;
    std::string message;
    bool tooLarge = false;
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
            markReady(false, true);
        }
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stopEvent_.get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, kRetryMilliseconds);
        if (ready < 0) {
            continue; // EINTR
        }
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
        // One message per writer: read until every writer has closed (end of file), then decode,
        // so a message larger than the pipe's buffer arrives whole.
        for (;;) {
            const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n > 0) {
                if (message.size() + static_cast<std::size_t>(n) > kMessageLimit) {
                    tooLarge = true;
                    message.clear();
                }
                if (!tooLarge) {
                    message.append(buffer, static_cast<std::size_t>(n));
                }
                continue;
            }
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0 && errno == EAGAIN) {
                break; // a writer is still connected: wait for more
            }
            // End of file (or a read error): handle what came, and open anew for the next writer
            // before letting go of this descriptor, so a reader is always there.
            if (!tooLarge) {
                handleMessage(message);
            }
            message.clear();
            tooLarge = false;
            UniqueFd next = openPipe();
            fd = std::move(next);
            break;
        }
    }
}

} // namespace kp
