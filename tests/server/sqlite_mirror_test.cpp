/*
 * Tests SqliteMirror, which makes the Kestrelpoint table in an SQLite file hold a given set of
 * events through the sequence open, add for each event, removeStale, then commit. The mirror
 * helper runs that whole sequence once. tableRows reads the table back in rowid order through a
 * separate connection, so each test compares what was committed. The cases cover repeated and
 * dropped events, an update never committed, a removal stopped by its callback, and a file that is
 * not a database.
 */
#include "TempDir.h"
#include "maintenance/SqliteMirror.h"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <array>

namespace kp {
namespace {

using Row = std::array<std::string, 4>;

// Three fixed events whose four fields come back, in this order, as the four columns that
// tableRows collects.
const EventView kFirst{"1750000000", "User.Notice", "10.0.0.1", "first"};
const EventView kSecond{"1750000001", "Mail.Error", "host-a", "second"};
const EventView kThird{"1750000002", "Local7.Debug", "10.0.0.2", "third"};

// Opens its own connection, so it sees only what an update has committed; the unique_ptr closes it
// with sqlite3_close_v2 on every return path.
std::vector<Row> tableRows(const std::string& path) {
    sqlite3* raw = nullptr;
    sqlite3_open(path.c_str(), &raw);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close_v2)> db(raw, &sqlite3_close_v2);
    std::vector<Row> rows;
    // sqlite3_exec calls this once per row. It keeps at most four columns and writes "<null>" for
    // SQL NULL so that a null can be told from empty text; returning 0 lets the query go on to the
    // next row.
    auto collect = [](void* out, int columns, char** values, char**) {
        Row row;
        for (int i = 0; i < columns && i < 4; ++i) {
            row[i] = values[i] != nullptr ? values[i] : "<null>";
        }
        static_cast<std::vector<Row>*>(out)->push_back(row);
        return 0;
    };
    EXPECT_EQ(sqlite3_exec(db.get(), "select * from Kestrelpoint order by rowid", collect, &rows, nullptr),
              SQLITE_OK);
    return rows;
}

// One committed update: the table holds these events, each once.
void mirror(const std::string& path, const std::vector<EventView>& events) {
    SqliteMirror update;
    ASSERT_TRUE(update.open(path)) << update.error();
    for (const EventView& event : events) {
        ASSERT_TRUE(update.add(event)) << update.error();
    }
    // A callback that always returns true lets the removal run to completion; the Stopped test
    // shows that false ends it.
    ASSERT_EQ(update.removeStale([] { return true; }), SqliteMirror::Outcome::Done) << update.error();
    ASSERT_TRUE(update.commit()) << update.error();
}

class SqliteMirrorTest : public ::testing::Test {
protected:
    test::TempDir dir;
    const std::string path = dir.file("mirror.sqlite");
    const std::vector<Row> firstAndSecond{{"1750000000", "User.Notice", "10.0.0.1", "first"},
                                          {"1750000001", "Mail.Error", "host-a", "second"}};
};

TEST_F(SqliteMirrorTest, KeepsOneRowPerDistinctEventAndDropsTheRest) {
    // The second update no longer lists kThird, so that row goes. kSecond is added, and kFirst
    // keeps one row although it is added twice, still ahead of kSecond in rowid order.
    mirror(path, {kFirst, kThird});
    mirror(path, {kFirst, kSecond, kFirst});

    EXPECT_EQ(tableRows(path), firstAndSecond);
}

TEST_F(SqliteMirrorTest, AnUpdateNotCommittedLeavesTheTableAsItWas) {
    mirror(path, {kFirst, kSecond});
    {
        SqliteMirror update;
        ASSERT_TRUE(update.open(path)) << update.error();
        ASSERT_TRUE(update.add(kThird));
        ASSERT_EQ(update.removeStale([] { return true; }), SqliteMirror::Outcome::Done);
    }
    EXPECT_EQ(tableRows(path), firstAndSecond);
}

TEST_F(SqliteMirrorTest, AStoppedRemovalDeletesNothing) {
    mirror(path, {kFirst, kSecond});
    SqliteMirror update;
    ASSERT_TRUE(update.open(path)) << update.error();

    // A callback that returns false at once makes removeStale report Stopped; commit still
    // succeeds, and no row has been deleted.
    EXPECT_EQ(update.removeStale([] { return false; }), SqliteMirror::Outcome::Stopped);
    EXPECT_TRUE(update.commit());

    EXPECT_EQ(tableRows(path), firstAndSecond);
}

TEST_F(SqliteMirrorTest, AFileThatIsNotADatabaseIsNotOpened) {
    FILE* file = std::fopen(path.c_str(), "w");
    ASSERT_NE(file, nullptr);
    // Plain text is not in SQLite's format, so open must fail, and its error carries SQLite's "not
    // a database" wording.
    std::fputs("these are somebody's notes, not a database\n", file);
    std::fclose(file);

    SqliteMirror update;
    EXPECT_FALSE(update.open(path));
    EXPECT_NE(update.error().find("not a database"), std::string::npos) << update.error();
}

} // namespace
} // namespace kp
