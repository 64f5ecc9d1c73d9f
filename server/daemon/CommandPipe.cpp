#include "daemon/CommandPipe.h"

#include "Paths.h"
#include "StoreFile.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace kp {
namespace {
constexpr std::chrono::milliseconds kRetry{3000};

// A text from the pipe, fit for one line of the log: short, and printable ASCII only.
std::string quotable(std::string_view text) {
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

CommandPipe::CommandPipe(SettingsHolder& settings, MailSender& mail, ErrorReporter& reporter,
                         std::function<void()> opened, std::function<void()> reloaded)
    : settings_(settings), mail_(mail), reporter_(reporter), opened_(std::move(opened)),
      reloaded_(std::move(reloaded)), path_(settings.dataDirectory() + "/" + paths::kPipeFileName) {}

CommandPipe::~CommandPipe() {
    stop();
}

void CommandPipe::start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

void CommandPipe::stop() {
    stop_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void CommandPipe::handleMessage(std::string_view bytes) {
    PipeMessageSplitter splitter;
    std::vector<std::string> messages;
    splitter.feed(bytes, messages);
    splitter.finish(messages);
    handleCommands(messages);
    reportSkipped(splitter.takeCounts());
}

void CommandPipe::handleCommands(std::vector<std::string>& messages) {
    for (const auto& text : messages) {
        const auto message = pipe_message::decode(text);
        const std::string command = message ? pipe_message::command(*message) : std::string();
        if (command == pipe_message::kRead) {
            settings_.readSettings();
            if (reloaded_) {
                reloaded_();
            }
        } else if (command == pipe_message::kEmail) {
            sendEmail(*message);
        } else {
            reporter_.report("pipe-command", "Ignoring a command pipe message whose \"Settings\" is " +
                                                 (command.empty() ? std::string("not a command")
                                                                  : "\"" + quotable(command) +
                                                                        "\", not \"read\" or \"email\""));
        }
    }
    messages.clear();
}

void CommandPipe::reportSkipped(const PipeMessageSplitter::Counts& counts) {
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

void CommandPipe::sendEmail(const nlohmann::json& message) {
    MailJob job;
    job.recipients = json_read::strings(message, "Recipients");
    job.subject = json_read::string(message, "Subject");
    job.body = json_read::string(message, "Body");
    job.bHtml = json_read::boolean(message, "Html");
    mail_.send(std::move(job));
}

bool CommandPipe::createPipe() {
    if (!ensureDirectory(settings_.dataDirectory())) {
        reporter_.report("pipe", "Failed to create data directory " + settings_.dataDirectory() + ": " +
                                     std::strerror(errno) + "; retrying");
        return false;
    }
    if (::mkfifo(path_.c_str(), paths::kDataFileMode) != 0 && errno != EEXIST) {
        reporter_.report("pipe", "Failed to create command pipe " + path_ + ": " + std::strerror(errno) +
                                     "; retrying");
        return false;
    }
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) {
        reporter_.report("pipe", "Failed to create command pipe " + path_ +
                                     ": a file of another kind is there; retrying");
        return false;
    }
    // The group's console users must be able to write, whatever the umask; no one else may.
    if ((st.st_mode & 07777) != paths::kDataFileMode && ::chmod(path_.c_str(), paths::kDataFileMode) != 0) {
        reporter_.report("pipe", "Failed to give command pipe " + path_ +
                                     " the mode 0660: " + std::strerror(errno) + ", ignoring");
    }
    return true;
}

UniqueFd CommandPipe::openPipe() {
    if (!createPipe()) {
        return {};
    }
    // Non-blocking: the open returns at once and poll() waits for a writer, so stop() can end the wait.
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) {
        reporter_.report("pipe",
                         "Failed to open command pipe " + path_ + ": " + std::strerror(errno) + "; retrying");
    } else if (opened_) {
        opened_();
    }
    return fd;
}

void CommandPipe::run() {
    UniqueFd fd;
    while (!stop_.stopped()) {
        if (!fd) {
            fd = openPipe();
            if (!fd && !stop_.waitFor(kRetry)) {
                return;
            }
            continue;
        }
        pollfd fds[2] = {{fd.get(), POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, static_cast<int>(kRetry.count()));
        if (ready < 0 || fds[1].revents != 0) {
            continue; // EINTR, or stopped
        }
        if (ready == 0) {
            // Idle: the pipe (or the whole data directory) may have been deleted; make a new one.
            if (!refersTo(fd.get(), path_)) {
                fd.reset();
            }
            continue;
        }
        readAvailable(fd);
        reportSkipped(splitter_.takeCounts());
    }
}

void CommandPipe::readAvailable(UniqueFd& fd) {
    // Each message is handled as soon as its last byte is read: a writer that keeps the pipe open,
    // or writes slowly, holds back no one else's message.
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n > 0) {
            splitter_.feed(std::string_view(buffer, static_cast<std::size_t>(n)), messages_);
            handleCommands(messages_);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && errno == EAGAIN) {
            return; // a writer is still connected: wait for more
        }
        // End of file (every writer closed, or a read error): what is unfinished stays so. Open
        // anew for the next writer before letting go of this descriptor, so a reader is always there.
        splitter_.finish(messages_);
        handleCommands(messages_);
        UniqueFd next = openPipe();
        fd = std::move(next);
        return;
    }
}

} // namespace kp
