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
#include "SystemdJournalWriter.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace kp {

SettingsPipe::SettingsPipe(std::string dataDirectory, ErrorReporter& reporter, StoreNotifier& notifier)
    : dataDirectory_(std::move(dataDirectory)), reporter_(reporter), notifier_(notifier),
      settings_(std::make_shared<const Settings>()),
      mailSender_(std::make_unique<SmtpMailSender>([this] { return settings(); }, reporter_)),
      actionDispatcher_(
          std::make_unique<ActionRunner>(reporter, *mailSender_, std::make_unique<SystemdJournalWriter>())) {}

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

void SettingsPipe::readSettings() {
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
        break;
    }
    // First start: the store of an earlier installation is not ours to keep.
    clearStore();
    nlohmann::json defaults = defaultSettingsDocument();
    setSettings(std::make_shared<const Settings>(Settings::fromDocument(defaults)));
    if (!ensureDirectory(dataDirectory_) || !writeSettingsDocument(path, defaults)) {
        reporter_.report("settings", "Failed to write default settings document " + path + ": " +
                                         std::strerror(errno));
    }
}

void SettingsPipe::handleMessage(std::string_view bytes) {
    auto message = pipe_message::decode(bytes);
    if (!message) {
        return;
    }
    const std::string command = pipe_message::command(*message);
    if (command == pipe_message::kRead) {
        readSettings();
    }
    if (command == pipe_message::kEmail) {
        sendEmail(*message);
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
        reporter_.report("pipe", "Failed to create command pipe " + path + ": " + std::strerror(errno));
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        reporter_.report("pipe", "Failed to create command pipe " + path + ": a file of another kind is there");
        return false;
    }
    ::chmod(path.c_str(), 0666); // the console's user must be able to write, whatever the umask
    return true;
}

void SettingsPipe::startThreads() {
    exportThread_ = ExportThread::launch(*this, reporter_);
    removalThread_ = RemovalThread::launch(*this, notifier_, removalLock, reporter_);
}

void SettingsPipe::stop() {
    stopping_ = true;
    // Wake the blocking open by opening the pipe as a writer once.
    UniqueFd fd(::open((dataDirectory_ + "/" + paths::kPipeFileName).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
}

void SettingsPipe::run() {
    readSettings();
    startThreads();
    if (!createPipe()) {
        return;
    }
    const std::string path = dataDirectory_ + "/" + paths::kPipeFileName;
    std::string message;
    char buffer[65536];
    while (!stopping_) {
        // Blocks until a writer opens the pipe; one message per open, read to end of file.
        UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd) {
            if (errno == EINTR) {
                continue;
            }
            reporter_.report("pipe", "Failed to open command pipe " + path + ": " + std::strerror(errno) +
                                         "; no more commands are taken");
            return;
        }
        message.clear();
        for (;;) {
            ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n <= 0) {
                break;
            }
            if (message.size() + static_cast<std::size_t>(n) > (16u << 20)) {
                message.clear(); // far beyond any real message: drop it rather than grow without bound
                continue;
            }
            message.append(buffer, static_cast<std::size_t>(n));
        }
        if (!stopping_) {
            handleMessage(message);
        }
    }
}

} // namespace kp
