#pragma once

#include "StoreFormat.h"

#include <sqlite3.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kp {

// One update of the SQLite table "Kestrelpoint" to mirror the store, in one transaction: open()
// begins it, add() is given every stored event, removeStale() deletes the rows no event was given
// for, commit() ends it. Destroyed before commit(), it rolls back and leaves the table as it was.
// Used by the export worker's thread only.
class SqliteMirror {
public:
    enum class Outcome { Done, Stopped, Failed };

    SqliteMirror() = default;
    SqliteMirror(const SqliteMirror&) = delete;
    SqliteMirror& operator=(const SqliteMirror&) = delete;
    ~SqliteMirror();

    // Opens the database at `path` (created when missing) with the table and its index, and begins
    // the transaction. False when it cannot; error() tells why.
    [[nodiscard]] bool open(const std::string& path);
    // Keeps the row of `event`, inserting it when the table has none. A duplicate event maps to the
    // row of its first copy, so the table holds one row per distinct event. False on a failure.
    [[nodiscard]] bool add(const EventView& event);
    // Deletes every row that no added event maps to. `keepGoing` is asked after each row looked at;
    // Stopped when it says no, with nothing deleted.
    [[nodiscard]] Outcome removeStale(const std::function<bool()>& keepGoing);
    // Makes the update visible to everyone. False on a failure, with the table as it was.
    [[nodiscard]] bool commit();

    // The database's message about the last failure.
    [[nodiscard]] std::string error() const;

private:
    struct DatabaseCloser {
        void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    };
    struct StatementFinalizer {
        void operator()(sqlite3_stmt* statement) const { sqlite3_finalize(statement); }
    };
    using Database = std::unique_ptr<sqlite3, DatabaseCloser>;
    using Statement = std::unique_ptr<sqlite3_stmt, StatementFinalizer>;

    bool fail(std::string why);
    Statement prepare(const char* sql) const;

    Database db_;
    bool inTransaction_ = false;
    Statement find_;
    Statement insert_;
    Statement list_;
    Statement remove_;
    std::vector<sqlite3_int64> seen_; // the rows added events map to
    std::string error_;
};

} // namespace kp
