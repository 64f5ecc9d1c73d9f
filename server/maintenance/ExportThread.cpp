#include "maintenance/ExportThread.h"

#include "Csv.h"
#include "DateFormatter.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "UniqueFd.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <initializer_list>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace kp {
namespace {


constexpr std::size_t kWriteBuffer = 1 << 20;

// The table as users know it; their own queries rely on its name and columns.
constexpr const char* kCreateTable =
    "create table if not exists Kestrelpoint (Occurrence TEXT,Priority TEXT,Host TEXT,Message TEXT)";
// Makes each existence test a lookup instead of a scan of the table.
constexpr const char* kCreateIndex =
    "create index if not exists KestrelpointEvent on Kestrelpoint (Occurrence, Priority, Host, Message)";
constexpr const char* kFindRow = "select rowid from Kestrelpoint where Occurrence = ?1 and Priority = ?2 "
                                 "and Host = ?3 and Message = ?4 limit 1";
constexpr const char* kInsertRow =
    "insert into Kestrelpoint (Occurrence, Priority, Host, Message) values (?1, ?2, ?3, ?4)";
constexpr const char* kListRows = "select rowid from Kestrelpoint order by rowid";
constexpr const char* kDeleteRow = "delete from Kestrelpoint where rowid = ?1";

struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
struct StatementFinalizer {
    void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

Statement prepare(sqlite3* db, const char* sql) {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return Statement(statement);
}

// Rolls the export back unless it was committed, so a failed or stopped export leaves the table
// as it was.
class Transaction {
  public:
    explicit Transaction(sqlite3* db) : db_(db) {
        open_ = sqlite3_exec(db_, "begin immediate", nullptr, nullptr, nullptr) == SQLITE_OK;
    }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;
    ~Transaction() {
        if (open_) {
            sqlite3_exec(db_, "rollback", nullptr, nullptr, nullptr);
        }
    }
    [[nodiscard]] bool open() const { return open_; }
    [[nodiscard]] bool commit() {
        open_ = sqlite3_exec(db_, "commit", nullptr, nullptr, nullptr) != SQLITE_OK;
        return !open_;
    }

  private:
    sqlite3* db_;
    bool open_ = false;
};

void bindEvent(sqlite3_stmt* statement, const EventView& event) {
    // The line outlives the step that reads these; the bindings are cleared right after.
    const std::string_view values[4] = {event.Date, event.Priority, event.Host, event.Message};
    for (int i = 0; i < 4; ++i) {
        sqlite3_bind_text(statement, i + 1, values[i].data(), static_cast<int>(values[i].size()),
                          SQLITE_STATIC);
    }
}

void release(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

// Writes a file as a whole: into a temporary file beside it that is renamed over it at the end,
// so readers see the old file or the new one, never a part.
class ReplacementFile {
  public:
    explicit ReplacementFile(std::string target) : target_(std::move(target)) {}
    ReplacementFile(const ReplacementFile&) = delete;
    ReplacementFile& operator=(const ReplacementFile&) = delete;
    ~ReplacementFile() {
        if (fd_ && !committed_) {
            ::unlink(temp_.c_str());
        }
    }

    // False with errno set when the temporary file cannot be made.
    bool open() {
        const auto slash = target_.rfind('/');
        const std::string directory = slash == std::string::npos ? "." : target_.substr(0, slash + 1);
        const std::string name = slash == std::string::npos ? target_ : target_.substr(slash + 1);
        temp_ = directory + (slash == std::string::npos ? "/." : ".") + name + ".XXXXXX";
        fd_.reset(::mkostemp(temp_.data(), O_CLOEXEC));
        buffer_.reserve(kWriteBuffer);
        return fd_.valid();
    }

    bool append(std::string_view text) {
        buffer_.append(text);
        return buffer_.size() < kWriteBuffer || flush();
    }

    // False with errno set when the file could not be completed or put in place.
    bool commit() {
        if (!flush()) {
            return false;
        }
        // A replaced file keeps its owner and mode; a new one is readable by all, like the store.
        struct stat st {};
        if (::stat(target_.c_str(), &st) == 0) {
            (void)::fchown(fd_.get(), st.st_uid, st.st_gid);
            ::fchmod(fd_.get(), st.st_mode & 07777);
        } else {
            ::fchmod(fd_.get(), 0644);
        }
        if (::fdatasync(fd_.get()) != 0 || ::rename(temp_.c_str(), target_.c_str()) != 0) {
            return false;
        }
        committed_ = true;
        return true;
    }

  private:
    bool flush() {
        std::string_view data = buffer_;
        while (!data.empty()) {
            const ssize_t n = ::write(fd_.get(), data.data(), data.size());
            if (n < 0 && errno == EINTR) {
                continue;
            }
            if (n < 0) {
                return false;
            }
            data.remove_prefix(static_cast<std::size_t>(n));
        }
        buffer_.clear();
        return true;
    }

    std::string target_;
    std::string temp_;
    UniqueFd fd_;
    std::string buffer_;
    bool committed_ = false;
};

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
                           Clock clock)
    : settings_(settings), dataDirectory_(std::move(dataDirectory)), reporter_(reporter),
      clock_(std::move(clock)) {}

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

ExportThread::Exports ExportThread::cycle(const Settings& settings) {
    // Each interval is counted from the end of the previous export of its kind.
    auto due = [&](std::int64_t interval, const std::optional<std::chrono::steady_clock::time_point>& last) {
        return interval >= 1 &&
               (!last ||
                std::chrono::duration_cast<std::chrono::minutes>(clock_() - *last).count() >= interval);
    };
    Exports ran;
    if (due(settings.iTextInterval, lastText_)) {
        exportText(settings);
        lastText_ = clock_();
        ran.text = true;
    }
    if (due(settings.iDatabaseInterval, lastDatabase_)) {
        exportDatabase(settings);
        lastDatabase_ = clock_();
        ran.database = true;
    }
    return ran;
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
    ReplacementFile out(target);
    if (!out.open()) {
        return fail(std::strerror(errno));
    }
    std::string line;
    appendTextLine(line, *separator, {"Date", "Priority", "Host", "Message"});
    bool written = out.append(line);
    int writeError = written ? 0 : errno;

    const DateFormatter formatter = DateFormatter::display(settings.dateFormat);
    std::string lastDate;
    std::string lastFormatted;
    bool running = true;
    for (const std::string& path : storeFilesByName(dataDirectory_)) {
        const bool readable = forEachStoredLine(path, [&](std::string_view text) {
            running = running && written && worker_.pace();
            if (!running) {
                return;
            }
            const auto event = parseStoreLine(text);
            const std::string_view message = !event              ? std::string_view()
                                             : *separator == ',' ? event->Message
                                                                 : textMessage(event->Message);
            if (message.empty()) {
                return;
            }
            // Events of one second are common; format each second once.
            if (event->Date != lastDate) {
                lastDate.assign(event->Date);
                lastFormatted = formatter.format(dateSeconds(event->Date));
            }
            line.clear();
            appendTextLine(line, *separator, {lastFormatted, event->Priority, event->Host, message});
            if (!out.append(line)) {
                written = false;
                writeError = errno;
            }
        });
        if (!readable && errno != ENOENT) {
            return fail("cannot read " + path + ": " + std::strerror(errno));
        }
        if (!running) {
            break;
        }
    }
    if (!written) {
        return fail(std::strerror(writeError));
    }
    if (worker_.stopped()) {
        return false;
    }
    if (!out.commit()) {
        return fail(std::strerror(errno));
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
    sqlite3* handle = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    Database db(handle);
    if (opened != SQLITE_OK) {
        return fail(db ? sqlite3_errmsg(db.get()) : sqlite3_errstr(opened));
    }
    sqlite3_busy_timeout(db.get(), 10000); // a user's query may hold the file for a moment
    if (sqlite3_exec(db.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db.get(), kCreateIndex, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(sqlite3_errmsg(db.get()));
    }
    Transaction transaction(db.get());
    if (!transaction.open()) {
        return fail(sqlite3_errmsg(db.get()));
    }
    const Statement find = prepare(db.get(), kFindRow);
    const Statement insert = prepare(db.get(), kInsertRow);
    const Statement list = prepare(db.get(), kListRows);
    const Statement remove = prepare(db.get(), kDeleteRow);
    if (!find || !insert || !list || !remove) {
        return fail(sqlite3_errmsg(db.get()));
    }

    // The rows that stored lines map to; every other row is stale. A duplicate line maps to the
    // row of its first copy, so the table holds one row per distinct line.
    std::vector<sqlite3_int64> seen;
    bool running = true;
    bool failed = false;
    for (const std::string& file : storeFilesByName(dataDirectory_)) {
        const bool readable = forEachStoredLine(file, [&](std::string_view text) {
            running = running && !failed && worker_.pace();
            if (!running) {
                return;
            }
            const auto event = parseStoreLine(text);
            if (!event) {
                return;
            }
            bindEvent(find.get(), *event);
            int step = sqlite3_step(find.get());
            if (step == SQLITE_ROW) {
                seen.push_back(sqlite3_column_int64(find.get(), 0));
            }
            release(find.get());
            if (step == SQLITE_DONE) {
                bindEvent(insert.get(), *event);
                step = sqlite3_step(insert.get());
                release(insert.get());
                if (step == SQLITE_DONE) {
                    seen.push_back(sqlite3_last_insert_rowid(db.get()));
                }
            }
            failed = step != SQLITE_ROW && step != SQLITE_DONE;
        });
        if (failed) {
            return fail(sqlite3_errmsg(db.get()));
        }
        if (!readable && errno != ENOENT) {
            // Going on would delete the rows of that file's events.
            return fail("cannot read " + file + ": " + std::strerror(errno));
        }
        if (!running) {
            return false;
        }
    }

    std::sort(seen.begin(), seen.end());
    std::vector<sqlite3_int64> stale;
    int step = SQLITE_ROW;
    while (running && (step = sqlite3_step(list.get())) == SQLITE_ROW) {
        const sqlite3_int64 rowid = sqlite3_column_int64(list.get(), 0);
        if (!std::binary_search(seen.begin(), seen.end(), rowid)) {
            stale.push_back(rowid);
        }
        running = worker_.pace();
    }
    sqlite3_reset(list.get());
    if (!running) {
        return false;
    }
    if (step != SQLITE_DONE) {
        return fail(sqlite3_errmsg(db.get()));
    }
    for (const sqlite3_int64 rowid : stale) {
        sqlite3_bind_int64(remove.get(), 1, rowid);
        step = sqlite3_step(remove.get());
        sqlite3_reset(remove.get());
        if (step != SQLITE_DONE) {
            return fail(sqlite3_errmsg(db.get()));
        }
    }
    if (!transaction.commit()) {
        return fail(sqlite3_errmsg(db.get()));
    }
    return true;
}

} // namespace kp
