/*
 * Keeps the table Kestrelpoint a copy of the store inside one immediate transaction. open()
 * creates the table and index and begins it. add() finds or inserts each event's row and records
 * its rowid in seen_. removeStale() deletes every listed rowid missing from the sorted seen_, and
 * commit() ends the transaction. The destructor finalizes the statements, then rolls back whatever
 * is still open, so an abandoned update leaves the table untouched.
 */
#include "maintenance/SqliteMirror.h"

#include "Paths.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <utility>

namespace kp {
namespace {

// The table as users know it; their own queries rely on its name and columns.
constexpr const char* kCreateTable =
    "create table if not exists Kestrelpoint (Occurrence TEXT,Priority TEXT,Host TEXT,Message TEXT)";
// Makes each existence test a lookup instead of a scan of the table.
constexpr const char* kCreateIndex =
    "create index if not exists KestrelpointEvent on Kestrelpoint (Occurrence, Priority, Host, Message)";
// With limit 1, only one of several identical rows ends up in seen_, so removeStale deletes the
// other copies.
constexpr const char* kFindRow = "select rowid from Kestrelpoint where Occurrence = ?1 and Priority = ?2 "
                                 "and Host = ?3 and Message = ?4 limit 1";
constexpr const char* kInsertRow =
    "insert into Kestrelpoint (Occurrence, Priority, Host, Message) values (?1, ?2, ?3, ?4)";
constexpr const char* kListRows = "select rowid from Kestrelpoint order by rowid";
constexpr const char* kDeleteRow = "delete from Kestrelpoint where rowid = ?1";

// A user's query may hold the file for a moment.
constexpr int kBusyTimeoutMs = 10000;

// SQLITE_STATIC makes SQLite use the caller's bytes without copying them, so the views must stay
// valid until release() runs after the step.
void bindEvent(sqlite3_stmt* statement, const EventView& event) {
    // The line outlives the step that reads these; the bindings are cleared right after.
    const std::string_view values[4] = {event.Date, event.Priority, event.Host, event.Message};
    for (int i = 0; i < 4; ++i) {
        sqlite3_bind_text(statement, i + 1, values[i].data(), static_cast<int>(values[i].size()),
                          SQLITE_STATIC);
    }
}

// Clearing the bindings keeps the statement from holding pointers into a line that is gone once
// the caller moves on.
void release(sqlite3_stmt* statement) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

} // namespace

// The statements are finalized first so that none is pending when the rollback runs. db_ is
// declared first among the members, so it is closed last.
SqliteMirror::~SqliteMirror() {
    find_.reset();
    insert_.reset();
    list_.reset();
    remove_.reset();
    if (inTransaction_) {
        sqlite3_exec(db_.get(), "rollback", nullptr, nullptr, nullptr);
    }
}

bool SqliteMirror::fail(std::string why) {
    error_ = std::move(why);
    return false;
}

std::string SqliteMirror::error() const {
    return error_;
}

// A failed prepare yields an empty Statement, and open() checks for that. PERSISTENT hints that
// the statement is reused for every event.
SqliteMirror::Statement SqliteMirror::prepare(const char* sql) const {
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v3(db_.get(), sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr);
    return Statement(statement);
}

bool SqliteMirror::open(const std::string& path) {
    struct stat st {};
    // Only a stat that reports the file absent counts as creation; any other stat failure leaves
    // the mode of an existing file alone.
    const bool created = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    sqlite3* handle = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &handle, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    db_.reset(handle);
    if (opened != SQLITE_OK) {
        // sqlite3_open_v2 can return a handle even when it fails. The message then comes from that
        // handle, or from the bare code when there is none.
        return fail(db_ ? sqlite3_errmsg(db_.get()) : sqlite3_errstr(opened));
    }
    sqlite3_busy_timeout(db_.get(), kBusyTimeoutMs);
    if (sqlite3_exec(db_.get(), kCreateTable, nullptr, nullptr, nullptr) != SQLITE_OK ||
        sqlite3_exec(db_.get(), kCreateIndex, nullptr, nullptr, nullptr) != SQLITE_OK) {
        return fail(sqlite3_errmsg(db_.get()));
    }
    // SQLite makes a new file under the umask; it holds the store, so it gets the store's mode.
    if (created && ::chmod(path.c_str(), paths::kDataFileMode) != 0) {
        return fail(std::string("cannot give it the mode 0660: ") + std::strerror(errno));
    }
    // An immediate begin takes the write lock at once, waiting up to the busy timeout, so no other
    // writer gets between this update's reads and writes.
    inTransaction_ = sqlite3_exec(db_.get(), "begin immediate", nullptr, nullptr, nullptr) == SQLITE_OK;
    if (!inTransaction_) {
        return fail(sqlite3_errmsg(db_.get()));
    }
    find_ = prepare(kFindRow);
    insert_ = prepare(kInsertRow);
    list_ = prepare(kListRows);
    remove_ = prepare(kDeleteRow);
    if (!find_ || !insert_ || !list_ || !remove_) {
        return fail(sqlite3_errmsg(db_.get()));
    }
    return true;
}

// Example: if a matching row exists, find gives SQLITE_ROW and its rowid is recorded with no
// insert. If none exists, find gives SQLITE_DONE, the insert runs, and on SQLITE_DONE the new
// rowid is recorded. Any other step result falls through to fail().
bool SqliteMirror::add(const EventView& event) {
    bindEvent(find_.get(), event);
    int step = sqlite3_step(find_.get());
    if (step == SQLITE_ROW) {
        seen_.push_back(sqlite3_column_int64(find_.get(), 0));
    }
    release(find_.get());
    if (step == SQLITE_DONE) {
        bindEvent(insert_.get(), event);
        step = sqlite3_step(insert_.get());
        release(insert_.get());
        if (step == SQLITE_DONE) {
            seen_.push_back(sqlite3_last_insert_rowid(db_.get()));
        }
    }
    // fail() is reached only when the last step was neither ROW nor DONE, and it always returns
    // false.
    return step == SQLITE_ROW || step == SQLITE_DONE || fail(sqlite3_errmsg(db_.get()));
}

SqliteMirror::Outcome SqliteMirror::removeStale(const std::function<bool()>& keepGoing) {
    // Sorting once lets each of the table's rowids be tested by binary search rather than by a
    // scan of seen_.
    std::sort(seen_.begin(), seen_.end());
    std::vector<sqlite3_int64> stale;
    bool running = true;
    int step = SQLITE_ROW;
    // Rowids are gathered first and deleted afterwards, so no row is deleted while the list
    // statement is still walking the table.
    while (running && (step = sqlite3_step(list_.get())) == SQLITE_ROW) {
        const sqlite3_int64 rowid = sqlite3_column_int64(list_.get(), 0);
        if (!std::binary_search(seen_.begin(), seen_.end(), rowid)) {
            stale.push_back(rowid);
        }
        running = keepGoing();
    }
    // The reset releases the list statement on every path, so a later call starts from the first
    // row again.
    sqlite3_reset(list_.get());
    if (!running) {
        return Outcome::Stopped;
    }
    if (step != SQLITE_DONE) {
        fail(sqlite3_errmsg(db_.get()));
        return Outcome::Failed;
    }
    for (const sqlite3_int64 rowid : stale) {
        sqlite3_bind_int64(remove_.get(), 1, rowid);
        step = sqlite3_step(remove_.get());
        sqlite3_reset(remove_.get());
        if (step != SQLITE_DONE) {
            fail(sqlite3_errmsg(db_.get()));
            return Outcome::Failed;
        }
    }
    return Outcome::Done;
}

bool SqliteMirror::commit() {
    // A failed commit leaves inTransaction_ true, so the destructor still rolls back.
    inTransaction_ = sqlite3_exec(db_.get(), "commit", nullptr, nullptr, nullptr) != SQLITE_OK;
    return !inTransaction_ || fail(sqlite3_errmsg(db_.get()));
}

} // namespace kp
