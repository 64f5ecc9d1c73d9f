#include "maintenance/ExportThread.h"

#include "Csv.h"
#include "DateFormatter.h"
#include "FileIo.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "health/HealthCounters.h"
#include "maintenance/SqliteMirror.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <initializer_list>
#include <vector>

namespace kp {
namespace {

// The text export's separator, chosen by the file's extension exactly as written.
std::optional<char> separatorFor(std::string_view path) {
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.rfind('.');
    const std::string_view extension =
        dot == std::string_view::npos ? std::string_view() : name.substr(dot + 1);
    if (extension == "txt") {
        return '\t';
    }
    if (extension == "csv") {
        return ',';
    }
    return std::nullopt;
}

// The txt export ends the message at its first comma (after any commas that lead it), as it always
// has; a line left without a message is not exported. The csv export quotes the message instead.
std::string_view textMessage(std::string_view message) {
    const auto start = message.find_first_not_of(',');
    if (start == std::string_view::npos) {
        return {};
    }
    message.remove_prefix(start);
    return message.substr(0, message.find(','));
}

// One line of the text export: a csv field is quoted where it holds a comma, a quote or a line
// break, so no field is split; a txt field is written as it is.
void appendTextLine(std::string& out, char separator, std::initializer_list<std::string_view> fields) {
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first) {
            out.push_back(separator);
        }
        first = false;
        if (separator == ',') {
            appendCsvField(out, field);
        } else {
            out.append(field);
        }
    }
    out.push_back('\n');
}

std::vector<std::string> storeFilesByName(const std::string& directory) {
    auto files = listStoreFiles(directory);
    std::sort(files.begin(), files.end());
    return files;
}

} // namespace

ExportThread::ExportThread(const SettingsSource& settings, std::string dataDirectory, ErrorReporter& reporter,
                           Clock clock, HealthCounters* health)
    : settings_(settings), dataDirectory_(std::move(dataDirectory)), reporter_(reporter),
      clock_(std::move(clock)), health_(health) {}

ExportThread::~ExportThread() {
    stop();
}

void ExportThread::start() {
    worker_.start([this] { run(); });
}

void ExportThread::stop() {
    worker_.stop();
}

void ExportThread::run() {
    worker_.runCycles([this] { cycle(*settings_.snapshot()); });
}

void ExportThread::noteExport(HealthCounters::ExportKind kind, bool succeeded) {
    if (health_ != nullptr) {
        health_->noteExport(kind, succeeded, static_cast<double>(std::time(nullptr)));
    }
}

ExportThread::Exports ExportThread::cycle(const Settings& settings) {
    // Each interval is counted from the end of the previous export of its kind.
    auto due = [&](std::int64_t interval, const std::optional<std::chrono::steady_clock::time_point>& last) {
        return interval >= 1 &&
               (!last ||
                std::chrono::duration_cast<std::chrono::minutes>(clock_() - *last).count() >= interval);
    };
    Exports ran;
    if (due(settings.iTextInterval, lastText_)) {
        noteExport(HealthCounters::ExportKind::Text, exportText(settings));
        lastText_ = clock_();
        ran.text = true;
    }
    if (due(settings.iDatabaseInterval, lastDatabase_)) {
        noteExport(HealthCounters::ExportKind::Database, exportDatabase(settings));
        lastDatabase_ = clock_();
        ran.database = true;
    }
    return ran;
}

ExportThread::StoreWalk ExportThread::walkStore(const std::function<bool(const EventView&)>& onEvent) {
    StoreWalk walk;
    for (const std::string& path : storeFilesByName(dataDirectory_)) {
        const bool readable = forEachStoredLine(path, [&](std::string_view text) {
            walk.finished = walk.finished && worker_.pace();
            if (!walk.finished) {
                return;
            }
            const auto event = parseStoreLine(text);
            walk.finished = !event || onEvent(*event);
        });
        if (!readable && errno != ENOENT) {
            walk.failure = "cannot read " + path + ": " + std::strerror(errno);
            return walk;
        }
        if (!walk.finished) {
            return walk;
        }
    }
    return walk;
}

bool ExportThread::exportText(const Settings& settings) {
    const std::string& target = settings.textLocationString;
    if (target.empty()) {
        return false;
    }
    auto fail = [&](const std::string& why) {
        reporter_.report("text-export",
                         "Failed to export the store to " + target + ": " + why + ", ignoring");
        return false;
    };
    const auto separator = separatorFor(target);
    if (!separator) {
        return fail("its extension is neither txt nor csv");
    }
    // A replaced file keeps its owner and mode; a new one is readable by all, like the store.
    FileReplacement out(target);
    if (const int error = out.open(); error != 0) {
        return fail(std::strerror(error));
    }
    std::string line;
    appendTextLine(line, *separator, {"Date", "Priority", "Host", "Message"});
    int writeError = out.write(line);
    const DateFormatter formatter = DateFormatter::display(settings.dateFormat);
    std::string lastDate;
    std::string lastFormatted;
    const StoreWalk walk = walkStore([&](const EventView& event) {
        const std::string_view message = *separator == ',' ? event.Message : textMessage(event.Message);
        if (writeError != 0 || message.empty()) {
            return writeError == 0;
        }
        // Events of one second are common; format each second once.
        if (event.Date != lastDate) {
            lastDate.assign(event.Date);
            lastFormatted = formatter.format(dateSeconds(event.Date));
        }
        line.clear();
        appendTextLine(line, *separator, {lastFormatted, event.Priority, event.Host, message});
        writeError = out.write(line);
        return writeError == 0;
    });
    if (!walk.failure.empty()) {
        return fail(walk.failure);
    }
    if (writeError != 0) {
        return fail(std::strerror(writeError));
    }
    if (worker_.stopped()) {
        return false;
    }
    // Once in place, a directory that could not be synced is no failure of the export.
    if (const int error = out.commit(); !out.committed()) {
        return fail(std::strerror(error));
    }
    return true;
}

bool ExportThread::exportDatabase(const Settings& settings) {
    const std::string& path = settings.databaseLocationString;
    if (path.empty()) {
        return false;
    }
    auto fail = [&](const std::string& why) {
        reporter_.report("database-export",
                         "Failed to export the store to database " + path + ": " + why + ", ignoring");
        return false;
    };
    SqliteMirror mirror;
    if (!mirror.open(path)) {
        return fail(mirror.error());
    }
    bool added = true;
    const StoreWalk walk = walkStore([&](const EventView& event) {
        added = mirror.add(event);
        return added;
    });
    if (!added) {
        return fail(mirror.error());
    }
    if (!walk.failure.empty()) {
        return fail(walk.failure); // going on would delete the rows of that file's events
    }
    if (!walk.finished) {
        return false;
    }
    switch (mirror.removeStale([this] { return worker_.pace(); })) {
    case SqliteMirror::Outcome::Stopped:
        return false;
    case SqliteMirror::Outcome::Failed:
        return fail(mirror.error());
    case SqliteMirror::Outcome::Done:
        break;
    }
    if (!mirror.commit()) {
        return fail(mirror.error());
    }
    return true;
}

} // namespace kp
