#include "RemovalThread.h"

#include "BackgroundPriority.h"
#include "SettingsPipe.h"
#include "Severity.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>
#include <vector>

namespace kp {
namespace {


// Notifications per posted batch, so that one signal stays a modest message.
constexpr std::ptrdiff_t kNotifyBatch = 512;

// The age limits of one pass, copied from the settings when the pass starts.
class Limits {
  public:
    explicit Limits(const Settings& settings) {
        for (std::size_t i = 0; i < kSeverityCount; ++i) {
            const std::int64_t limit = settings.iRemoval[i];
            const std::int64_t unit = settings.iRemovalUnits[i];
            any_ = any_ || limit >= 1;
            if (limit >= 1 && unit >= 0 && unit <= 2) {
                limits_[i] = Limit{true, static_cast<double>(limit), static_cast<int>(unit)};
            }
        }
    }

    // A pass runs only when some limit is 1 or more, even if its unit disables it.
    [[nodiscard]] bool any() const { return any_; }

    // Every stored severity name the priority text contains applies its own limit (facility
    // "Alert" with severity "Informational" falls under both); the Unknown limit applies only
    // when no name is contained.
    [[nodiscard]] bool expired(std::string_view priority, double ageSeconds) const {
        const double ages[3] = {ageSeconds / 60, ageSeconds / 60 / 60, ageSeconds / 60 / 60 / 24};
        bool recognised = false;
        for (std::size_t i = 0; i < 8; ++i) {
            if (priority.find(kSeverityNames[i]) == std::string_view::npos) {
                continue;
            }
            recognised = true;
            if (limits_[i].active && limits_[i].value <= ages[limits_[i].unit]) {
                return true;
            }
        }
        const Limit& unknown = limits_[static_cast<std::size_t>(Severity::Unknown)];
        return !recognised && unknown.active && ages[unknown.unit] >= unknown.value;
    }

  private:
    struct Limit {
        bool active = false;
        double value = 0;
        int unit = 0;
    };
    std::array<Limit, kSeverityCount> limits_{};
    bool any_ = false;
};

// The per-line decision of a pass: a line that is not an event goes, and so does an event that has
// reached its severity's age.
bool removesLine(const Limits& limits, std::string_view line, double now) {
    const auto event = parseStoreLine(line);
    return !event || limits.expired(event->Priority, std::fabs(now - dateSeconds(event->Date)));
}

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
};

// The whole file; empty with errno set when it cannot be read.
std::optional<std::string> readWholeFile(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd) {
        return std::nullopt;
    }
    std::string content;
    struct stat st {};
    if (::fstat(fd.get(), &st) == 0 && st.st_size > 0) {
        content.reserve(static_cast<std::size_t>(st.st_size));
    }
    char buffer[1 << 16];
    for (;;) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            return std::nullopt;
        }
        if (n == 0) {
            return content;
        }
        content.append(buffer, static_cast<std::size_t>(n));
    }
}

std::string_view withoutLineFeed(std::string_view line) {
    return !line.empty() && line.back() == '\n' ? line.substr(0, line.size() - 1) : line;
}

} // namespace

RemovalThread::RemovalThread(SettingsPipe& settingsPipe, StoreNotifier& notifier, std::mutex& lock,
                             ErrorReporter& reporter)
    : settingsPipe_(settingsPipe), notifier_(notifier), removalLock(lock), reporter_(reporter) {}

RemovalThread::~RemovalThread() {
    stop();
}

std::unique_ptr<RemovalThread> RemovalThread::launch(SettingsPipe& settingsPipe, StoreNotifier& notifier,
                                                     std::mutex& removalLock, ErrorReporter& reporter) {
    auto thread = std::make_unique<RemovalThread>(settingsPipe, notifier, removalLock, reporter);
    thread->start();
    return thread;
}

void RemovalThread::start() {
    worker_.start([this] { run(); });
}

void RemovalThread::stop() {
    worker_.stop();
}

void RemovalThread::run() {
    // A snapshot per cycle: a reload during a pass applies from the next one.
    worker_.runCycles([this] { clearLog(*settingsPipe_.settings(), secondsSinceEpoch()); });
}

void RemovalThread::clearLog(const Settings& settings, double now) {
    if (!Limits(settings).any()) {
        return;
    }
    auto files = listStoreFiles(settingsPipe_.dataDirectory());
    std::sort(files.begin(), files.end()); // day by day, so removals are announced oldest first
    for (const std::string& path : files) {
        if (worker_.stopped()) {
            return;
        }
        Decision decision = decide(path, settings, now);
        if (worker_.stopped()) {
            return; // a decision cut short must not be applied
        }
        removeDecided(path, decision);
    }
}

bool RemovalThread::isLineRemoved(std::string_view line, const Settings& settings, double now) {
    return removesLine(Limits(settings), line, now);
}

RemovalThread::Decision RemovalThread::decide(const std::string& path, const Settings& settings, double now) {
    const Limits limits(settings);
    auto content = readWholeFile(path);
    if (!content) {
        if (errno != ENOENT) { // a file deleted since the listing is no failure
            reporter_.report("removal", "Failed to read store file " + path + ": " + std::strerror(errno) +
                                            ", ignoring");
        }
        return {};
    }
    Decision decision;
    decision.fileWasEmpty = content->empty();
    decision.snapshot = std::move(*content);
    const std::string_view snapshot = decision.snapshot;
    for (std::size_t offset = 0; offset < snapshot.size();) {
        if (!worker_.pace()) {
            return {};
        }
        const auto nl = snapshot.find('\n', offset);
        const std::size_t length = (nl == std::string_view::npos ? snapshot.size() : nl + 1) - offset;
        // Lines that are not events are dropped silently, without a notification.
        if (removesLine(limits, snapshot.substr(offset, length), now)) {
            decision.lines.push_back({offset, length});
        }
        offset += length;
    }
    return decision;
}

void RemovalThread::removeDecided(const std::string& path, const Decision& decision) {
    if (decision.lines.empty() && !decision.fileWasEmpty) {
        return;
    }
    const std::string_view snapshot = decision.snapshot;
    // The lines taken out, as views of the snapshot; nothing is built while the lock is held.
    std::vector<std::string_view> removedLines;
    RewriteResult result;
    int error = 0;
    {
        std::lock_guard lock(removalLock);
        // The receiver may be waiting for this lock: hold it at normal priority.
        const BackgroundPriority::NormalWhileLocked normal;
        // The file is read again under its lock and only the decided lines are taken out of it as
        // it is now: lines appended since the decision stay, and lines that the console deleted
        // meanwhile are not brought back.
        result = rewriteLocked(path, [&](std::string_view content) -> std::optional<std::string> {
            removedLines.clear();
            if (content.empty()) {
                return decision.fileWasEmpty ? std::optional<std::string>(std::string()) : std::nullopt;
            }
            std::string kept;
            kept.reserve(content.size());
            if (content.substr(0, snapshot.size()) == snapshot) {
                // What was read is still there as it was, perhaps with lines appended behind it.
                const bool grown = content.size() > snapshot.size();
                std::size_t from = 0;
                for (const Decision::Line& line : decision.lines) {
                    const std::string_view text = snapshot.substr(line.offset, line.length);
                    if (grown && text.back() != '\n') {
                        continue; // a last line read before it was complete
                    }
                    kept.append(content.substr(from, line.offset - from));
                    removedLines.push_back(withoutLineFeed(text));
                    from = line.offset + line.length;
                }
                kept.append(content.substr(from));
            } else {
                // Changed meanwhile: each decided line takes out one copy of the same text, wherever
                // it now is. Whether a line goes depends on its text alone, so any copy will do.
                std::unordered_map<std::string_view, std::uint32_t, TextHash, std::equal_to<>> decided;
                for (const Decision::Line& line : decision.lines) {
                    ++decided[withoutLineFeed(snapshot.substr(line.offset, line.length))];
                }
                while (!content.empty()) {
                    const auto nl = content.find('\n');
                    const std::size_t length = nl == std::string_view::npos ? content.size() : nl + 1;
                    const std::string_view text = withoutLineFeed(content.substr(0, length));
                    auto it = decided.find(text);
                    if (it != decided.end() && it->second > 0) {
                        --it->second;
                        removedLines.push_back(it->first);
                    } else {
                        kept.append(content.substr(0, length));
                    }
                    content.remove_prefix(length);
                }
            }
            if (removedLines.empty()) {
                return std::nullopt;
            }
            return kept;
        });
        error = errno;
    }
    if (result == RewriteResult::Failed) {
        reporter_.report("removal", "Failed to remove old events from " + path + ": " + std::strerror(error) +
                                        ", ignoring");
        return;
    }
    if (result != RewriteResult::Rewritten && result != RewriteResult::Deleted) {
        return;
    }
    // Announced only once the lines are really gone, so consoles never drop a row the store keeps.
    // Lines that are not events go without a notification.
    std::vector<StoreNotification> removed;
    removed.reserve(removedLines.size());
    for (const std::string_view line : removedLines) {
        if (auto event = parseStoreLine(line)) {
            removed.push_back({"Remove", std::string(event->Date), std::string(event->Priority),
                               std::string(event->Host), std::string(event->Message)});
        }
    }
    for (auto first = removed.begin(); first != removed.end();) {
        const auto last = first + std::min<std::ptrdiff_t>(removed.end() - first, kNotifyBatch);
        notifier_.postPatiently(
            std::vector<StoreNotification>(std::make_move_iterator(first), std::make_move_iterator(last)));
        first = last;
    }
}

} // namespace kp
