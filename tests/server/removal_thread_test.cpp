/*
 * Tests RemovalThread's age-based clearing of day files in a temporary data directory. Each test
 * builds a Settings with per-severity limits, writes store lines dated against the fixed clock
 * kNow, then calls clearLog (or decide followed by removeDecided). It then checks which lines stay
 * on disk and which Remove records the RecordingNotifier got, in order. The meanwhile cases change
 * the file between decide and removeDecided through appendLocked and rewriteLocked, to show the
 * removal works on the file as it is when it is rewritten. The last test runs the real thread with
 * start and stop, on limits the SettingsHolder reads from a written document.
 */
#include "CaseName.h"
#include "MaintenanceTestSupport.h"
#include "SettingsDocument.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "daemon/SettingsHolder.h"
#include "maintenance/RemovalThread.h"

#include <functional>
#include <gtest/gtest.h>
#include <initializer_list>
#include <optional>
#include <set>

namespace kp {
namespace {

using test::exists;
using test::readFile;
using test::writeFile;

// Fixed clock passed to clearLog and decide, so every event's age is exact: line() subtracts the
// age from it, and a line built with age 60 carries the date 1749999940.
constexpr double kNow = 1'750'000'000; // 2025-06-15
// Unit codes stored in iRemovalUnits; the age table shows that the unit 3 gives a limit with no
// effect.
constexpr std::int64_t kMinutes = 0;
constexpr std::int64_t kHours = 1;
constexpr std::int64_t kDays = 2;

// One severity's limit: value counted in unit, both written into the settings arrays at the index
// of the severity's enum value.
struct Limit {
    Severity severity;
    std::int64_t value;
    std::int64_t unit;
};

// Starts from a default Settings and sets only the listed severities; a later entry for the same
// severity overwrites an earlier one.
Settings limits(std::initializer_list<Limit> list) {
    Settings settings;
    for (const Limit& limit : list) {
        settings.iRemoval[static_cast<std::size_t>(limit.severity)] = limit.value;
        settings.iRemovalUnits[static_cast<std::size_t>(limit.severity)] = limit.unit;
    }
    return settings;
}

// A store line of an event `ageSeconds` old at kNow.
std::string line(double ageSeconds, const std::string& priority, const std::string& message = "link down") {
    // The date field is whole seconds: the age is subtracted from kNow and truncated, so an age of
    // 29.99 days (2591136 seconds) gives 1750000000 - 2591136 = 1747408864.
    return std::to_string(static_cast<long long>(kNow - ageSeconds)) + "," + priority + ",10.0.0.1," +
           message + "\n";
}

// The Remove record a removed line must produce, built from that line's own parsed fields; it
// dereferences the parse result, so it suits well-formed lines only.
StoreChange announced(const std::string& storeLine) {
    auto event = parseStoreLine(storeLine);
    return {StoreChange::Kind::Remove, std::string(event->Date), std::string(event->Priority),
            std::string(event->Host), std::string(event->Message)};
}

// A minute old, so it stays even though the leftover test reads no file at all.
const std::string kYoungLine = line(60, "User.Notice", "young");

// Shared fixture: a RemovalThread over the same temporary directory as its SettingsHolder, a
// notifier that records every StoreChange, and a reporter that appends each reported line to
// reported.
class RemovalTest : public ::testing::Test {
protected:
    test::TempDir dir;
    std::vector<std::string> reported;
    ErrorReporter reporter{std::chrono::seconds(0), [this](const std::string& l) { reported.push_back(l); }};
    test::RecordingNotifier notifier;
    SettingsHolder settingsHolder{dir.path(), reporter};
    std::mutex removalLock;
    // Members are built in declaration order, so dir, reporter, notifier, settingsHolder and
    // removalLock all exist before removal takes them.
    RemovalThread removal{settingsHolder, dir.path(), notifier, removalLock, reporter};
};

// One row of the age table: a single day file holding one line of priority, ageSeconds old at
// kNow, and whether clearLog must remove it.
struct AgeCase {
    const char* name;
    Settings settings;
    std::string priority;
    double ageSeconds;
    bool removed;
};

// Lets gtest print a failing row by its name instead of its raw bytes.
void PrintTo(const AgeCase& c, std::ostream* out) {
    *out << c.name;
}

class RemovalAgeTest : public RemovalTest, public ::testing::WithParamInterface<AgeCase> {};

// A file whose only line goes is deleted rather than left empty, and exactly that one line is
// announced; a kept line leaves the file byte for byte the same.
TEST_P(RemovalAgeTest, RemovesExactlyTheEventsAtOrPastTheirSeveritysAge) {
    const AgeCase& c = GetParam();
    const std::string stored = line(c.ageSeconds, c.priority);
    const std::string path = dir.file("2025-05-01.log");
    writeFile(path, stored);

    removal.clearLog(c.settings, kNow);

    if (c.removed) {
        EXPECT_FALSE(exists(path));
        EXPECT_EQ(notifier.all(), std::vector<StoreChange>{announced(stored)});
    } else {
        EXPECT_EQ(readFile(path), stored);
        EXPECT_TRUE(notifier.all().empty());
    }
}

constexpr double kDay = 86400;

// Each limit is probed just below and exactly at its age, so removal is at or past it: 90 minutes
// is 5400 seconds, an event 5399 seconds old stays and one 5400 old goes. The Unknown rows show
// that the priority "Unknown" obeys only its own limit, and recognised priorities never obey it.
INSTANTIATE_TEST_SUITE_P(
    Table, RemovalAgeTest,
    ::testing::Values(
        AgeCase{"days_just_under", limits({{Severity::Error, 30, kDays}}), "User.Error", 29.99 * kDay, false},
        AgeCase{"days_exactly", limits({{Severity::Error, 30, kDays}}), "User.Error", 30 * kDay, true},
        AgeCase{"minutes_under", limits({{Severity::Notice, 90, kMinutes}}), "Mail.Notice", 90 * 60 - 1,
                false},
        AgeCase{"minutes_exactly", limits({{Severity::Notice, 90, kMinutes}}), "Mail.Notice", 90 * 60, true},
        AgeCase{"hour_under", limits({{Severity::Warning, 1, kHours}}), "Kernel.Warning", 3599, false},
        AgeCase{"hour_exactly", limits({{Severity::Warning, 1, kHours}}), "Kernel.Warning", 3600, true},
        AgeCase{"unit_3_disables", limits({{Severity::Debug, 1, 3}}), "Local7.Debug", 1000 * kDay, false},
        AgeCase{"other_severity_limit", limits({{Severity::Error, 1, kMinutes}}), "User.Notice", 1000 * kDay,
                false},
        // Facility "Alert" with severity "Informational" contains both names: either limit applies.
        AgeCase{"alert_facility_by_informational", limits({{Severity::Informational, 1, kDays}}),
                "Alert.Informational", 2 * kDay, true},
        AgeCase{"alert_facility_by_alert", limits({{Severity::Alert, 1, kDays}}), "Alert.Informational",
                2 * kDay, true},
        AgeCase{"alert_limit_not_informational", limits({{Severity::Alert, 1, kDays}}), "User.Informational",
                2 * kDay, false},
        AgeCase{"unknown_own_limit", limits({{Severity::Unknown, 2, kHours}}), "Unknown", 2 * 3600, true},
        AgeCase{"unknown_under", limits({{Severity::Unknown, 2, kHours}}), "Unknown", 2 * 3600 - 1, false},
        AgeCase{"recognised_not_unknown", limits({{Severity::Unknown, 1, kMinutes}}), "Local7.Debug", kDay,
                false},
        AgeCase{"unknown_not_by_others", limits({{Severity::Debug, 1, kMinutes}}), "Unknown", kDay, false}),
    test::NameOf{});

// One pass over three files: a file with some old lines is rewritten to the rest in their order, a
// file of only old lines is deleted, and a file with nothing old still loses its malformed line.
TEST_F(RemovalTest, RewritesEachFileToExactlyItsKeptLines) {
    const Settings settings = limits({{Severity::Error, 1, kDays}, {Severity::Debug, 1, kDays}});
    // Messages holding commas check that a rewrite keeps, and an announcement carries, the whole
    // message and not a piece of it.
    const std::string old1 = line(3 * kDay, "User.Error", "disk, sector 7 failed");
    const std::string old2 = line(2 * kDay, "Local7.Debug");
    const std::string young = line(3600, "User.Error", "a, b, c");
    // Three days old but of Notice severity, which has no limit here, so its 5000-character
    // message is kept whole.
    const std::string longKept = line(3 * kDay, "User.Notice", std::string(5000, 'x'));
    // Age zero but with an empty message: the expected content below shows it dropped like the
    // malformed line and the blank line.
    const std::string emptyMessage =
        std::to_string(static_cast<long long>(kNow)) + ",User.Notice,10.0.0.1,\n";
    const std::string mixed = dir.file("2025-06-10.log");
    writeFile(mixed, old1 + young + "not an event\n" + emptyMessage + longKept + old2 + "\n" + young);
    const std::string allOld = dir.file("2025-06-11.log");
    const std::string old3 = line(5 * kDay, "Mail.Error");
    writeFile(allOld, old3 + old3);
    const std::string untouched = dir.file("2025-06-12.log");
    writeFile(untouched, young + "not an event\n");

    removal.clearLog(settings, kNow);

    // Nothing of the removed lines stays behind the kept ones, and malformed lines go silently.
    EXPECT_EQ(readFile(mixed), young + longKept + young);
    EXPECT_FALSE(exists(allOld));
    EXPECT_EQ(readFile(untouched), young);
    // Within a file the removed lines are announced in line order, the earlier-named file first,
    // and a duplicated line once for each copy.
    EXPECT_EQ(notifier.all(),
              (std::vector<StoreChange>{announced(old1), announced(old2), announced(old3), announced(old3)}));
    // Dropping malformed lines is silent: nothing reaches the reporter.
    EXPECT_TRUE(reported.empty());
}

// Two thousand removals from one file: each is announced once and in line order, but over fewer
// notifier batches than events.
TEST_F(RemovalTest, ManyRemovalsAreAnnouncedInOrderInBatches) {
    std::string content;
    std::vector<StoreChange> expected;
    for (int i = 0; i < 2000; ++i) {
        const std::string stored = line(2 * kDay, "User.Error", "event " + std::to_string(i));
        content += stored;
        expected.push_back(announced(stored));
    }
    writeFile(dir.file("2025-06-01.log"), content);

    removal.clearLog(limits({{Severity::Error, 1, kDays}}), kNow);

    EXPECT_EQ(notifier.all(), expected);
    EXPECT_LT(notifier.batches().size(), expected.size()); // not one signal per event
}

// Limits of zero or below count as none; with no limit of one or more, clearLog reads no file, so
// even a line dated at second 1 and a malformed line both stay.
TEST_F(RemovalTest, WithEveryLimitBelowOneNoFileIsRead) {
    Settings settings = limits({{Severity::Error, 0, kDays}, {Severity::Debug, -5, kMinutes}});
    const std::string content = "1,User.Error,10.0.0.1,from 1970\nnot an event\n";
    const std::string path = dir.file("2025-06-01.log");
    writeFile(path, content);

    removal.clearLog(settings, kNow);

    EXPECT_EQ(readFile(path), content); // a pass would have dropped both lines
    EXPECT_TRUE(notifier.all().empty());
}

// Hidden ".<day>.log.rewrite-<suffix>" files are what a cut-short rewrite leaves; each pass
// deletes them, whether or not their day file still exists.
TEST_F(RemovalTest, EveryPassDeletesWhatRewritesCutShortByACrashLeftBehind) {
    const std::string day = dir.file("2025-06-10.log");
    const std::string leftover = dir.file(".2025-06-10.log.rewrite-a1B2c3");
    const std::string ofAGoneFile = dir.file(".2025-06-09.log.rewrite-d4E5f6");
    writeFile(day, kYoungLine);
    writeFile(leftover, kYoungLine);
    writeFile(ofAGoneFile, kYoungLine);

    removal.clearLog(Settings{}, kNow); // no age limit: no file is read, but the leftovers go

    EXPECT_FALSE(exists(leftover));
    EXPECT_FALSE(exists(ofAGoneFile));
    EXPECT_EQ(readFile(day), kYoungLine);
}

// What the receiver or the console does to a day file between the pass's decision and its rewrite.
struct MeanwhileCase {
    const char* name;
    // before is the file at decide time, change acts as another writer between decide and
    // removeDecided, and announced lists the lines expected as Removes, in order.
    std::string before;
    std::function<void(const std::string& path)> change;
    std::optional<std::string> after; // none: the file is deleted
    std::vector<std::string> announced;
};

void PrintTo(const MeanwhileCase& c, std::ostream* out) {
    *out << c.name;
}

class RemovalMeanwhileTest : public RemovalTest, public ::testing::WithParamInterface<MeanwhileCase> {};

// Splits a pass into its halves: decide looks at the file under a one-day Error limit, change
// alters it, and removeDecided acts on whatever the file then holds.
TEST_P(RemovalMeanwhileTest, KeepsWhatWasAppendedAndBringsBackNothingDeleted) {
    const MeanwhileCase& c = GetParam();
    const std::string path = dir.file("2025-06-01.log");
    writeFile(path, c.before);

    const RemovalThread::Decision decision =
        removal.decide(path, limits({{Severity::Error, 1, kDays}}), kNow);
    if (c.change) {
        c.change(path);
    }
    removal.removeDecided(path, decision);

    if (c.after) {
        EXPECT_EQ(readFile(path), *c.after);
    } else {
        EXPECT_FALSE(exists(path));
    }
    std::vector<StoreChange> expected;
    for (const std::string& stored : c.announced) {
        expected.push_back(announced(stored));
    }
    EXPECT_EQ(notifier.all(), expected);
}

// Under the one-day Error limit kOld and kOlder are past their age and kYoung is not; kAppended's
// Notice severity has no limit at all.
const std::string kOld = line(2 * kDay, "User.Error", "old");
const std::string kOlder = line(3 * kDay, "User.Error", "deleted by the console");
const std::string kYoung = line(60, "User.Error", "young");
const std::string kAppended = line(0, "User.Notice", "appended during the pass");

// A failed ASSERT inside a void helper returns from the helper only; the failure is recorded and
// the test goes on.
void append(const std::string& path, const std::string& text) {
    ASSERT_TRUE(appendLocked(path, text));
}

// The console's deletion: every line of the file but those of `content` goes.
void consoleKeeps(const std::string& path, const std::string& content) {
    // A multiset, so a line listed twice in content is kept twice and no more: each match is
    // erased once used.
    std::multiset<std::string> kept;
    forEachLineIn(content, [&](std::string_view line) { kept.emplace(line); });
    const Rewrite rewrite = rewriteLocked(path, [&](std::string_view line) {
        const auto found = kept.find(std::string(line));
        if (found == kept.end()) {
            return false;
        }
        kept.erase(found);
        return true;
    });
    // Any result but Failed counts, including Deleted when nothing is kept.
    ASSERT_NE(rewrite.result, RewriteResult::Failed);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RemovalMeanwhileTest,
    ::testing::Values(
        MeanwhileCase{"appended",
                      kOld + kYoung,
                      [](const std::string& p) { append(p, kAppended); },
                      kYoung + kAppended,
                      {kOld}},
        // The rule meets the file as it is under the lock: kOlder, deleted by the console, stays gone
        // and is not announced; a copy of kOld appended meanwhile is as old and goes too.
        MeanwhileCase{"console_deleted_then_appended",
                      kOld + kYoung + kOlder,
                      [](const std::string& p) {
                          consoleKeeps(p, kOld + kYoung);
                          append(p, kAppended + kOld);
                      },
                      kYoung + kAppended,
                      {kOld, kOld}},
        MeanwhileCase{"console_deleted_all",
                      kOld + kOlder,
                      [](const std::string& p) { consoleKeeps(p, ""); },
                      std::nullopt,
                      {}},
        // What follows the last line feed is what a crash cut short: never part of a line, gone
        // from the file whether an append or the pass comes first.
        MeanwhileCase{"cut_short_then_appended",
                      kOld + "17500",
                      [](const std::string& p) { append(p, kAppended); },
                      kAppended,
                      {kOld}},
        MeanwhileCase{"cut_short_last_line", kYoung + "1750000000,User.Notice,10.0", nullptr, kYoung, {}},
        MeanwhileCase{
            "empty_file_got_a_line", "", [](const std::string& p) { append(p, kAppended); }, kAppended, {}},
        MeanwhileCase{"empty_file_still_empty", "", nullptr, std::nullopt, {}}),
    test::NameOf{});

// The real thread: a one-hour Warning limit written as a document and read by the SettingsHolder,
// and a pass whose batch the test expects within 30 seconds of start.
TEST_F(RemovalTest, TheCycleTakesItsLimitsFromTheSettingsAndStopsAtOnce) {
    nlohmann::json document = nlohmann::json::object();
    document["removalWarning"] = 1;
    document["removalWarningUnits"] = kHours;
    ASSERT_TRUE(writeSettingsDocument(dir.file("Kestrelpoint.ini"), document));
    settingsHolder.readSettings();
    // The pass runs on the real clock, so a date of 1000000000 seconds is far past an hour at any
    // time this runs.
    const std::string stored = "1000000000,User.Warning,10.0.0.1,from 2001\n";
    const std::string path = dir.file("2001-09-09.log");
    writeFile(path, stored);

    removal.start();
    // The first batch shows that the pass has ended its removals; stop comes only after that.
    ASSERT_TRUE(notifier.waitForBatch(std::chrono::seconds(30)));
    removal.stop(); // ends the minute's pause that follows the pass

    EXPECT_FALSE(exists(path));
    EXPECT_EQ(notifier.all(), std::vector<StoreChange>{announced(stored)});
}

} // namespace
} // namespace kp
