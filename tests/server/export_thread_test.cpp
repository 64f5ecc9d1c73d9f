/*
 * Exercises ExportThread's text export, SQLite export and scheduling against a temporary store of
 * day files. For the text export it covers the separator chosen by the exact extension, CSV
 * quoting, whole-file replacement that keeps the file mode, group-only modes for new files and
 * reporting of unwritable paths. For the SQLite export it covers one row per distinct stored line,
 * re-export over an unchanged store, following later store changes and leaving a non-database file
 * alone. The ExportTest fixture writes two day files, points the settings at files in the same
 * directory and injects a clock through `now`, so cycle() can be driven step by step. SQLite
 * helpers read the exported table back in rowid order.
 */
#include "CaseName.h"
#include "MaintenanceTestSupport.h"
#include "SettingsDocument.h"
#include "daemon/SettingsHolder.h"
#include "maintenance/ExportThread.h"

#include <algorithm>
#include <array>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <thread>

namespace kp {
namespace {

using test::exists;
using test::readFile;
using test::writeFile;

// 2025-06-15 in every time zone.
const std::string kPlain = "1750000000,User.Notice,10.0.0.1,plain message\n";
// Its message holds a comma, so the line has five comma-separated fields. Everything after the
// third comma must stay one message.
const std::string kComma = "1750000001,Mail.Error,host-a,first part, second part\n";
// The single quotes must come out unchanged in both the text file and the SQL rows.
const std::string kQuote = "1750000002,Local7.Debug,10.0.0.2,it's 'quoted'\n";
// One hour after kPlain, in the same month, and stored in the second day file.
const std::string kLater = "1750003600,Kernel.Warning,10.0.0.3,next hour\n";

using Row = std::array<std::string, 4>;

// sqlite3_close_v2 is a no-op on a null handle.
struct DatabaseCloser {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
};
using Database = std::unique_ptr<sqlite3, DatabaseCloser>;

Database openDatabase(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    return Database(db);
}

// Runs every ;-separated statement in sql. An ASSERT here returns only from this helper, not from
// the calling test.
void execute(const std::string& path, const char* sql) {
    Database db = openDatabase(path);
    ASSERT_EQ(sqlite3_exec(db.get(), sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db.get());
}

// The table's rows in rowid order, each with its rowid in front, every value checked to be text.
std::vector<std::pair<std::int64_t, Row>> tableRows(const std::string& path) {
    Database db = openDatabase(path);
    sqlite3_stmt* raw = nullptr;
    sqlite3_prepare_v2(db.get(),
                       "select rowid, Occurrence, Priority, Host, Message from Kestrelpoint order by rowid",
                       -1, &raw, nullptr);
    // If prepare failed, raw is null and the loop never steps, so the result is empty.
    std::unique_ptr<sqlite3_stmt, decltype(&sqlite3_finalize)> statement(raw, &sqlite3_finalize);
    std::vector<std::pair<std::int64_t, Row>> rows;
    while (statement && sqlite3_step(statement.get()) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < 4; ++i) {
            // Column 0 is the rowid, so data starts at column 1. A value stored as an integer or
            // NULL fails this check; NULL is shown as "<null>".
            EXPECT_EQ(sqlite3_column_type(statement.get(), i + 1), SQLITE_TEXT);
            const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(statement.get(), i + 1));
            row[i] = text != nullptr ? text : "<null>";
        }
        rows.emplace_back(sqlite3_column_int64(statement.get(), 0), row);
    }
    return rows;
}

// Drops the rowids for comparisons that care only about content and order.
std::vector<Row> values(const std::vector<std::pair<std::int64_t, Row>>& rows) {
    std::vector<Row> out;
    for (const auto& [rowid, row] : rows) {
        out.push_back(row);
    }
    return out;
}

class ExportTest : public ::testing::Test {
protected:
    ExportTest() {
        // The first day file holds kPlain twice with an unparsable line between. Text exports keep
        // both copies and skip the bad line: five data lines in all. The database keeps one row
        // per distinct line: four rows.
        writeFile(dir.file("2025-06-15.log"), kPlain + kComma + "not an event\n" + kQuote + kPlain);
        writeFile(dir.file("2025-06-16.log"), kLater);
        // With this format, every Date column of these events reads as one year-month value.
        settings.dateFormat = "yyyy-MM";
        settings.textLocationString = dir.file("export.txt");
        settings.databaseLocationString = dir.file("export.sqlite");
    }

    test::TempDir dir;
    std::vector<std::string> reported;
    // The reporter has a zero interval, and every report lands in `reported` for the tests to
    // count and search.
    ErrorReporter reporter{std::chrono::seconds(0), [this](const std::string& l) { reported.push_back(l); }};
    SettingsHolder settingsHolder{dir.path(), reporter};
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    // Members are initialised in declaration order. dir, reporter and settingsHolder must come
    // before exporter, and reported before the reporter's lambda. The exporter's clock returns
    // `now`, which tests move by hand.
    ExportThread exporter{settingsHolder, dir.path(), reporter, [this] { return now; }};
    Settings settings;
};

// One row of the extension table.
struct TextCase {
    const char* file;
    const char* separator;      // null: no text export for this name
    const char* commaMessage{}; // how the message holding a comma is exported
};

void PrintTo(const TextCase& c, std::ostream* out) {
    *out << c.file;
}

class TextExportTest : public ExportTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextExportTest, SeparatorFollowsTheExtensionExactly) {
    // Only the file name varies. ".txt" gives tabs and ".csv" gives commas. Other case, an extra
    // suffix or no extension means no export.
    settings.textLocationString = dir.file(GetParam().file);

    const bool written = exporter.exportText(settings);

    // A rejected name writes nothing, returns false and produces exactly one report.
    if (GetParam().separator == nullptr) {
        EXPECT_FALSE(written);
        EXPECT_FALSE(exists(settings.textLocationString));
        EXPECT_EQ(reported.size(), 1u);
        return;
    }
    const std::string s = GetParam().separator;
    // Store order by day file; single quotes stay as they are.
    EXPECT_TRUE(written);
    // With tabs, the comma message stays unquoted. With commas, it is quoted whole, as
    // commaMessage shows.
    EXPECT_EQ(readFile(settings.textLocationString),
              "Date" + s + "Priority" + s + "Host" + s + "Message\n" +                               //
                  "2025-06" + s + "User.Notice" + s + "10.0.0.1" + s + "plain message\n" +           //
                  "2025-06" + s + "Mail.Error" + s + "host-a" + s + GetParam().commaMessage + "\n" + //
                  "2025-06" + s + "Local7.Debug" + s + "10.0.0.2" + s + "it's 'quoted'\n" + "2025-06" + s +
                  "User.Notice" + s + "10.0.0.1" + s + "plain message\n" + //
                  "2025-06" + s + "Kernel.Warning" + s + "10.0.0.3" + s + "next hour\n");
}

INSTANTIATE_TEST_SUITE_P(Table, TextExportTest,
                         ::testing::Values(TextCase{"export.txt", "\t", "first part"},
                                           TextCase{"export.csv", ",", "\"first part, second part\""},
                                           TextCase{"export.CSV", nullptr}, TextCase{"export.Txt", nullptr},
                                           TextCase{"export.txt.old", nullptr}, TextCase{"export", nullptr}),
                         test::NameOf{});

TEST_F(ExportTest, CsvQuotesDatesAndMessagesThatHoldACommaOrAQuote) {
    // Embedded quotes are doubled and the field is quoted whole. The trailing CR is absent from
    // the expected output.
    writeFile(dir.file("2025-06-15.log"), "1750000000,User.Notice,10.0.0.1,say \"hi\", then \"bye\"\r\n");
    writeFile(dir.file("2025-06-16.log"), "");
    // A date format containing a comma forces the Date field to be quoted too.
    settings.dateFormat = "yyyy, MM";
    settings.textLocationString = dir.file("export.csv");

    ASSERT_TRUE(exporter.exportText(settings));

    EXPECT_EQ(readFile(settings.textLocationString),
              "Date,Priority,Host,Message\n"
              "\"2025, 06\",User.Notice,10.0.0.1,\"say \"\"hi\"\", then \"\"bye\"\"\"\n");
}

TEST_F(ExportTest, TextFileIsReplacedWholeKeepingItsMode) {
    const std::string out = dir.path() + "/out";
    std::filesystem::create_directory(out);
    settings.textLocationString = out + "/events.csv";
    // The old file is longer than the new export, so any tail left behind would show in the
    // comparison below.
    writeFile(settings.textLocationString, "an older export that is longer than the new one will be\n"
                                           "an older export that is longer than the new one will be\n"
                                           "an older export that is longer than the new one will be\n"
                                           "an older export that is longer than the new one will be\n"
                                           "an older export that is longer than the new one will be\n"
                                           "an older export that is longer than the new one will be\n"
                                           "an older export that is longer than the new one will be\n");
    ::chmod(settings.textLocationString.c_str(), 0640);
    writeFile(dir.file("2025-06-15.log"), kPlain);
    std::filesystem::remove(dir.file("2025-06-16.log"));

    ASSERT_TRUE(exporter.exportText(settings));

    EXPECT_EQ(readFile(settings.textLocationString),
              "Date,Priority,Host,Message\n2025-06,User.Notice,10.0.0.1,plain message\n");
    struct stat st {};
    ASSERT_EQ(::stat(settings.textLocationString.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(out), std::filesystem::directory_iterator()),
              1)
        << "no temporary file is left behind";
}

TEST_F(ExportTest, NewExportsAreForTheGroupOnlyWhateverTheUmask) {
    // Umask 022 would clear group write, so 0660 below shows the exporter sets the mode itself.
    // The umask is restored before any ASSERT can leave the test.
    const mode_t umask = ::umask(022);
    const bool text = exporter.exportText(settings);
    const bool database = exporter.exportDatabase(settings);
    ::umask(umask);

    ASSERT_TRUE(text);
    ASSERT_TRUE(database);
    for (const auto& path : {settings.textLocationString, settings.databaseLocationString}) {
        struct stat st {};
        ASSERT_EQ(::stat(path.c_str(), &st), 0) << path;
        EXPECT_EQ(st.st_mode & 07777, 0660u) << path;
    }
}

TEST_F(ExportTest, UnwritableTextLocationIsReportedAndSkipped) {
    // The parent directory is missing. The report must name the path.
    settings.textLocationString = dir.path() + "/missing/export.txt";
    EXPECT_FALSE(exporter.exportText(settings));
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find(settings.textLocationString), std::string::npos) << reported[0];
}

// The duplicate kPlain and the unparsable line are gone. The message containing commas keeps its
// full text in one column.
TEST_F(ExportTest, DatabaseHoldsOneRowPerDistinctLineWithFullValues) {
    ASSERT_TRUE(exporter.exportDatabase(settings));

    EXPECT_EQ(values(tableRows(settings.databaseLocationString)),
              (std::vector<Row>{{"1750000000", "User.Notice", "10.0.0.1", "plain message"},
                                {"1750000001", "Mail.Error", "host-a", "first part, second part"},
                                {"1750000002", "Local7.Debug", "10.0.0.2", "it's 'quoted'"},
                                {"1750003600", "Kernel.Warning", "10.0.0.3", "next hour"}}));
}

TEST_F(ExportTest, SecondExportOverAnUnchangedStoreChangesNothing) {
    ASSERT_TRUE(exporter.exportDatabase(settings));
    const auto first = tableRows(settings.databaseLocationString);
    ASSERT_TRUE(exporter.exportDatabase(settings));
    // Rowids are compared too, so the second export neither deletes nor reinserts unchanged rows.
    EXPECT_EQ(tableRows(settings.databaseLocationString), first);
}

TEST_F(ExportTest, DatabaseFollowsTheStoreAtTheNextExport) {
    ASSERT_TRUE(exporter.exportDatabase(settings));
    // Removed from the store, plus rows that no stored line matches: a copy of a kept row and a
    // row that looks like a line only once joined with commas.
    writeFile(dir.file("2025-06-15.log"), kComma + kPlain);
    // Adds three rows: a second copy of kLater's row, a row whose fields joined with commas equal
    // kPlain, and a row with a NULL message. None of them may survive.
    execute(settings.databaseLocationString,
            "insert into Kestrelpoint values ('1750003600', 'Kernel.Warning', '10.0.0.3', 'next hour');"
            "insert into Kestrelpoint values ('1750000000,User.Notice', '10.0.0.1', 'plain', 'message');"
            "insert into Kestrelpoint values ('1', 'P', 'H', NULL)");
    const std::string added = "1750007200,Unknown,10.0.0.9,new line\n";
    writeFile(dir.file("2025-06-16.log"), kLater + added);

    // kQuote's row is gone from the store, so it goes too. Kept rows keep their rowid order and
    // the added line comes last.
    ASSERT_TRUE(exporter.exportDatabase(settings));

    EXPECT_EQ(values(tableRows(settings.databaseLocationString)),
              (std::vector<Row>{{"1750000000", "User.Notice", "10.0.0.1", "plain message"},
                                {"1750000001", "Mail.Error", "host-a", "first part, second part"},
                                {"1750003600", "Kernel.Warning", "10.0.0.3", "next hour"},
                                {"1750007200", "Unknown", "10.0.0.9", "new line"}}));
}

TEST_F(ExportTest, AFileThatIsNotADatabaseIsReportedAndLeftAlone) {
    const std::string content = "these are somebody's notes, not a database\n";
    writeFile(settings.databaseLocationString, content);
    // Intervals of one minute make both exports due at the first cycle.
    settings.iTextInterval = 1;
    settings.iDatabaseInterval = 1;

    // Both exports count as run. The database file's content must stay byte for byte, with one
    // report saying it is not a database.
    EXPECT_EQ(exporter.cycle(settings), (ExportThread::Exports{true, true}));

    EXPECT_EQ(readFile(settings.databaseLocationString), content);
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_NE(reported[0].find("not a database"), std::string::npos) << reported[0];
    EXPECT_TRUE(exists(settings.textLocationString)); // the other export goes on
}

// Intervals are in minutes and each is counted from that export's last run. Text runs at 0, 5 and
// 10 minutes; database runs at 0 and 7. 4:59 and 9:59 are one second short.
TEST_F(ExportTest, EachExportRunsFirstAtOnceThenAfterItsInterval) {
    using std::chrono::minutes;
    using std::chrono::seconds;
    settings.iTextInterval = 5;
    settings.iDatabaseInterval = 7;
    const auto start = now;
    struct Step {
        std::chrono::seconds at;
        ExportThread::Exports due;
    };
    const Step steps[] = {{seconds(0), {true, true}},
                          {minutes(4) + seconds(59), {false, false}},
                          {minutes(5), {true, false}},
                          {minutes(7), {false, true}},
                          {minutes(9) + seconds(59), {false, false}},
                          {minutes(10), {true, false}}};
    for (const Step& step : steps) {
        now = start + step.at;
        EXPECT_EQ(exporter.cycle(settings), step.due) << "at " << step.at.count() << " s";
    }
    // An interval of zero or below turns an export off, so nothing runs even though both are
    // overdue.
    settings.iTextInterval = 0;
    settings.iDatabaseInterval = -1;
    now = start + std::chrono::hours(1);
    EXPECT_EQ(exporter.cycle(settings), (ExportThread::Exports{false, false}));
}

TEST_F(ExportTest, TheCycleExportsWithTheSettingsInForceAndStopsAtOnce) {
    nlohmann::json document = nlohmann::json::object();
    document["textInterval"] = 5;
    document["textLocation"] = dir.file("cycle.txt");
    // The holder reads the settings file from the data directory. This thread has no injected
    // clock, so it uses the real one.
    ASSERT_TRUE(writeSettingsDocument(dir.file("Kestrelpoint.ini"), document));
    settingsHolder.readSettings();
    ExportThread thread(settingsHolder, dir.path(), reporter);

    thread.start();
    // Polls for up to 3000 × 10 ms = 30 s.
    for (int i = 0; i < 3000 && !exists(dir.file("cycle.txt")); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    thread.stop();

    // The file at the holder's path holds stored text, so the thread exported with the holder's
    // settings, not the fixture's.
    EXPECT_NE(readFile(dir.file("cycle.txt")).find("plain message"), std::string::npos);
}

} // namespace
} // namespace kp
