/*
 * Builds a report in two passes. The first pass picks the store files, sorted by path and matched
 * to the filter, and sums their sizes to measure progress. The second pass reads each file's
 * lines, parses each line into an event, takes the kind's field as the group key and finds the
 * key's group through a hash map, adding a group on a key's first sighting. Each event is stored
 * once and indexed from its group. On the worker thread, run() posts progress and the finished
 * report back to the object's own thread; the stop flag ends the build with nothing to show.
 */
#include "core/ReportBuilder.h"

#include "DateFormatter.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "core/DisplayDates.h"
#include "core/Outcome.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unordered_map>

namespace kp {
namespace {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

std::string baseName(const std::string& path) {
    const auto slash = path.rfind('/');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // Drops the last kStoreExtension.size() + 1 characters, the dot and extension of a store file
    // name.
    return name.substr(0, name.size() - kStoreExtension.size() - 1);
}

std::vector<std::string> sortedStoreFiles(const std::string& directory) {
    std::vector<std::string> files = listStoreFiles(directory);
    // Sorting gives the chooser its name order and makes "All Logs" read files in that order.
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

ReportBuilder::ReportBuilder(Request request, QObject* parent)
    : QObject(parent), request_(std::move(request)) {}

ReportBuilder::~ReportBuilder() {
    stop();
    join();
}

QStringList ReportBuilder::filterNames(const std::string& directory) {
    QStringList names;
    for (const std::string& file : sortedStoreFiles(directory)) {
        names << QString::fromStdString(baseName(file));
    }
    return names;
}

std::optional<Report> ReportBuilder::build(const Request& request, const std::atomic<bool>& stop,
                                           const std::function<void(double)>& progress) {
    std::vector<std::string> files;
    std::uint64_t total = 0;
    const std::string filter = request.filter.toStdString();
    for (const std::string& file : sortedStoreFiles(request.directory)) {
        // "All Logs" takes every file; any other filter takes only files whose base name equals it
        // exactly.
        if (request.filter == kAllLogs || baseName(file) == filter) {
            struct stat st {};
            // A file whose stat fails is still read but adds nothing to `total`, so the share can
            // pass 1, which the min below caps.
            if (::stat(file.c_str(), &st) == 0) {
                total += static_cast<std::uint64_t>(st.st_size);
            }
            files.push_back(file);
        }
    }

    Report report;
    report.kind = request.kind;
    report.dateFormat = request.dateFormat;
    // The date key of the date report is the display text, rendered here with this thread's own
    // formatter; the other reports render dates only when shown.
    const DateFormatter formatter = DateFormatter::display(request.dateFormat.toStdString());
    std::unordered_map<std::string, std::uint32_t> groups;
    std::string key;
    std::string keyDate; // the seconds text `key` was rendered from, in the date report
    std::uint64_t done = 0;
    int reported = -1;
    for (const std::string& file : files) {
        // Whole lines only, as every reader of the store takes them.
        const bool read = forEachStoredLine(file, [&](std::string_view line) {
            // Once stop is set, every remaining line of the file returns here at once.
            if (stop) {
                return;
            }
            // Counts the line plus its line feed, to match the byte sizes from stat.
            done += line.size() + 1;
            if (progress && total > 0) {
                // Example: 5,000 of 20,000 bytes gives 25. The callback fires only when the whole
                // percent changes, so at most about 101 times per build.
                const int percent = static_cast<int>(done * 100 / total);
                if (percent != reported) {
                    reported = percent;
                    progress(std::min(1.0, static_cast<double>(done) / static_cast<double>(total)));
                }
            }
            auto event = parseStoreLine(line);
            // Lines that do not parse still count toward progress but add no event.
            if (!event) {
                return;
            }
            switch (request.kind) {
            case Report::ByHost:
                key.assign(event->Host);
                break;
            case Report::ByMessage:
                key.assign(event->Message);
                break;
            case Report::ByPriority:
                key.assign(event->Priority);
                break;
            default:
                // Events come in bursts within one second: render each second once.
                if (keyDate != event->Date) {
                    keyDate.assign(event->Date);
                    auto instant = DisplayDates::storedInstant(event->Date);
                    // A date that storedInstant cannot read keeps its raw seconds text as the key.
                    key = instant ? formatter.format(*instant) : keyDate;
                }
                break;
            }
            auto [found, added] =
                groups.try_emplace(key, static_cast<std::uint32_t>(report.groupKeys.size()));
            if (added) {
                report.groupKeys << text(key);
                report.groupRows.emplace_back();
            }
            // The event's index is taken before emplace_back, so it is the position the event is
            // about to take.
            report.groupRows[found->second].push_back(static_cast<std::uint32_t>(report.events.size()));
            report.events.emplace_back(event->Date, event->Priority, event->Host, event->Message);
        });
        // A file a removal pass deleted meanwhile holds no events any more; any other failure
        // leaves the report short, and the user must know.
        if (!read && errno != ENOENT) {
            // errno is read right after the read fails, before any other call can change it.
            report.unreadFiles << Outcome::failure(QString::fromStdString(file), errno).reason();
        }
        // Checked after each file, so a stop drops the partial report instead of finishing it.
        if (stop) {
            return std::nullopt;
        }
    }
    return report;
}

void ReportBuilder::start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

void ReportBuilder::run() {
    auto report = build(request_, stop_, [this](double share) {
        // The callback runs on the worker thread; the queued invoke on `this` makes the signal
        // leave from the object's own thread.
        QMetaObject::invokeMethod(
            this, [this, share] { Q_EMIT progress(static_cast<int>(share * 100)); }, Qt::QueuedConnection);
    });
    if (!report) {
        // A stopped build emits neither finished nor any further signal.
        return;
    }
    // Shared and const, so every receiver reads the same report without copying its events.
    auto built = std::make_shared<const Report>(std::move(*report));
    QMetaObject::invokeMethod(
        this, [this, built] { Q_EMIT finished(built); }, Qt::QueuedConnection);
}

void ReportBuilder::join() {
    if (thread_.joinable()) {
        thread_.join();
    }
}

} // namespace kp
