#include "RemovalThread.h"

#include "BackgroundPriority.h"
#include "SettingsPipe.h"
#include "Severity.h"
#include "StoreFile.h"
#include "StoreFormat.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <vector>

namespace kp {
namespace {

using namespace std::chrono_literals;

constexpr auto kCyclePause = std::chrono::milliseconds(60s);
// Lines handled between two short pauses: big enough that a million lines take seconds, small
// enough that the receiver and the disk get their turn often.
constexpr std::size_t kBatchLines = 4096;
constexpr auto kBatchPause = 1ms;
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

double secondsSinceEpoch() {
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

void countLine(RemovalThread::Decision& decision, std::string_view line) {
    auto it = decision.lines.find(line);
    if (it == decision.lines.end()) {
        decision.lines.emplace(std::string(line), 1);
    } else {
        ++it->second;
    }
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
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

void RemovalThread::stop() {
    stop_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void RemovalThread::run() {
    BackgroundPriority::lowerCurrentThread();
    do {
        // A snapshot per cycle: a reload during a pass applies from the next one.
        clearLog(*settingsPipe_.settings(), secondsSinceEpoch());
    } while (stop_.waitFor(kCyclePause));
}

bool RemovalThread::pace() {
    if (++linesSincePause_ < kBatchLines) {
        return !stop_.stopped();
    }
    linesSincePause_ = 0;
    return stop_.waitFor(kBatchPause);
}

void RemovalThread::clearLog(const Settings& settings, double now) {
    if (!Limits(settings).any()) {
        return;
    }
    auto files = listStoreFiles(settingsPipe_.dataDirectory());
    std::sort(files.begin(), files.end()); // day by day, so removals are announced oldest first
    for (const std::string& path : files) {
        if (stop_.stopped()) {
            return;
        }
        Decision decision = decide(path, settings, now);
        if (stop_.stopped()) {
            return; // a decision cut short must not be applied
        }
        removeDecided(path, decision);
    }
}

RemovalThread::Decision RemovalThread::decide(const std::string& path, const Settings& settings, double now) {
    const Limits limits(settings);
    Decision decision;
    bool anyLine = false;
    bool running = true;
    const bool readable = forEachLine(path, [&](std::string_view line) {
        anyLine = true;
        running = running && pace();
        if (!running) {
            return; // stopped: the rest of the file is read through but not judged
        }
        auto event = parseStoreLine(line);
        // Lines that are not events are dropped silently, without a notification.
        if (!event || limits.expired(event->Priority, std::fabs(now - dateSeconds(event->Date)))) {
            countLine(decision, line);
        }
    });
    if (!readable) {
        if (errno != ENOENT) { // a file deleted since the listing is no failure
            reporter_.report("removal", "Failed to read store file " + path + ": " + std::strerror(errno) +
                                            ", ignoring");
        }
        return {};
    }
    if (!running) {
        return {};
    }
    decision.fileWasEmpty = !anyLine;
    return decision;
}

void RemovalThread::removeDecided(const std::string& path, Decision& decision) {
    if (decision.lines.empty() && !decision.fileWasEmpty) {
        return;
    }
    std::vector<StoreNotification> removed;
    RewriteResult result;
    int error = 0;
    {
        std::lock_guard lock(removalLock);
        // The receiver may be waiting for this lock: hold it at normal priority.
        const BackgroundPriority::NormalWhileLocked normal;
        // The file is read again under its lock: lines appended since the decision stay, lines
        // deleted meanwhile by the console are not brought back, and each decided line takes out
        // one copy only.
        result = rewriteLocked(path, [&](std::string_view content) -> std::optional<std::string> {
            if (content.empty()) {
                return decision.fileWasEmpty ? std::optional<std::string>(std::string()) : std::nullopt;
            }
            std::string kept;
            kept.reserve(content.size());
            bool dropped = false;
            while (!content.empty()) {
                const auto nl = content.find('\n');
                const std::size_t length = nl == std::string_view::npos ? content.size() : nl + 1;
                const std::string_view line = content.substr(0, nl == std::string_view::npos ? length : nl);
                auto it = decision.lines.find(line);
                if (it != decision.lines.end() && it->second > 0) {
                    --it->second;
                    dropped = true;
                    if (auto event = parseStoreLine(line)) {
                        removed.push_back({"Remove", std::string(event->Date), std::string(event->Priority),
                                           std::string(event->Host), std::string(event->Message)});
                    }
                } else {
                    kept.append(content.substr(0, length));
                }
                content.remove_prefix(length);
            }
            if (!dropped) {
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
    for (auto first = removed.begin(); first != removed.end();) {
        const auto last = first + std::min<std::ptrdiff_t>(removed.end() - first, kNotifyBatch);
        notifier_.post(
            std::vector<StoreNotification>(std::make_move_iterator(first), std::make_move_iterator(last)));
        first = last;
    }
}

} // namespace kp
