#include "maintenance/RemovalThread.h"

#include "Severity.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "UniqueFd.h"
#include "maintenance/BackgroundPriority.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kp {
namespace {

// Notifications per posted batch, so that one signal stays a modest message.
constexpr std::size_t kNotifyBatch = 512;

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

// True when the pass takes `line` out: a line that is not an event, or an expired event.
bool goes(const RemovalThread::Decision& decision, std::string_view line) {
    const auto event = parseStoreLine(line);
    return !event || decision.expired(*event);
}

} // namespace

RemovalThread::RemovalThread(const SettingsSource& settings, std::string dataDirectory,
                             StoreNotifier& notifier, std::mutex& lock, ErrorReporter& reporter)
    : settings_(settings), dataDirectory_(std::move(dataDirectory)), notifier_(notifier), removalLock(lock),
      reporter_(reporter) {}

RemovalThread::~RemovalThread() {
    stop();
}

void RemovalThread::start() {
    worker_.start([this] { run(); });
}

void RemovalThread::stop() {
    worker_.stop();
}

void RemovalThread::run() {
    // A snapshot per cycle: a reload during a pass applies from the next one.
    worker_.runCycles([this] { clearLog(*settings_.snapshot(), secondsSinceEpoch()); });
}

void RemovalThread::clearLog(const Settings& settings, double now) {
    // What rewrites cut short by a crash (ours or a console's) left behind.
    removeAbandonedRewrites(dataDirectory_);
    if (!Limits(settings).any()) {
        return;
    }
    auto files = listStoreFiles(dataDirectory_);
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
    Decision decision;
    decision.expired = [limits = Limits(settings), now](const EventView& event) {
        return limits.expired(event.Priority, std::fabs(now - dateSeconds(event.Date)));
    };
    auto failed = [&](int error) {
        if (error != ENOENT) { // a file deleted since the listing is no failure
            reporter_.report("removal", "Failed to read store file " + path + ": " + std::strerror(error) +
                                            ", ignoring");
        }
        decision.lines = 0;
        decision.fileWasEmpty = false;
        return std::move(decision);
    };
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    struct stat st {};
    if (!fd || ::fstat(fd.get(), &st) != 0) {
        return failed(errno);
    }
    decision.fileWasEmpty = st.st_size == 0;
    StoreLineReader reader(fd.get());
    while (auto line = reader.next()) {
        if (!worker_.pace()) {
            return {};
        }
        if (line->overlong || goes(decision, line->text)) {
            ++decision.lines;
        }
    }
    if (reader.error() != 0) {
        return failed(reader.error());
    }
    if (reader.tail()) {
        ++decision.lines; // what a crash left, or an append in flight: the locked read tells
    }
    return decision;
}

void RemovalThread::removeDecided(const std::string& path, const Decision& decision) {
    if (decision.lines == 0 && !decision.fileWasEmpty) {
        return;
    }
    Rewrite rewrite;
    {
        std::lock_guard lock(removalLock);
        // The receiver's lines for this file wait while its lock is held: hold it at normal priority.
        const BackgroundPriority::NormalWhileLocked normal;
        // The file is read again under its lock and the rule applied to it as it is now: lines
        // appended since the decision stay, and lines that the console deleted meanwhile are not
        // brought back.
        rewrite = rewriteLocked(path, [&](std::string_view line) { return !goes(decision, line); });
    }
    if (rewrite.result == RewriteResult::Failed) {
        reporter_.report("removal", "Failed to remove old events from " + path + ": " +
                                        std::strerror(rewrite.error) + ", ignoring");
        return;
    }
    if (rewrite.result != RewriteResult::Rewritten && rewrite.result != RewriteResult::Deleted) {
        return;
    }
    if (rewrite.error != 0) {
        reporter_.report("removal", "Failed to sync the data directory after removing old events from " +
                                        path + ": " + std::strerror(rewrite.error) + ", ignoring");
    }
    // Announced only once the lines are really gone, so consoles never drop a row the store keeps.
    // The file as it was is read once more for them, so that memory stays bounded by a batch;
    // lines that are not events go without a notification.
    std::vector<StoreChange> removed;
    StoreLineReader reader(rewrite.replaced.get());
    while (auto line = reader.next()) {
        const auto event = line->overlong ? std::nullopt : parseStoreLine(line->text);
        if (!event || !decision.expired(*event)) {
            continue;
        }
        removed.push_back({StoreChange::Kind::Remove, std::string(event->Date), std::string(event->Priority),
                           std::string(event->Host), std::string(event->Message)});
        if (removed.size() == kNotifyBatch) {
            notifier_.postPatiently(std::move(removed));
            removed = {};
        }
    }
    if (!removed.empty()) {
        notifier_.postPatiently(std::move(removed));
    }
    if (reader.error() != 0) {
        reporter_.report("removal", "Failed to announce the events removed from " + path + ": " +
                                        std::strerror(reader.error()) + ", ignoring");
    }
}

} // namespace kp
