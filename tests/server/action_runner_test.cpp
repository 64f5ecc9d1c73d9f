/*
 * Tests ActionRunner against recording fakes. RecordingMail and RecordingJournal append to one
 * shared WorkLog, so tests can check the order across both lanes, and ReportedLines collects what
 * ErrorReporter emits. settingsWith and anyAction build Settings from a JSON document whose
 * actions match any event. Each test dispatches events and then calls drain() or polls with
 * waitUntil before it checks command runs recorded by the test helpers, mail jobs, journal
 * entries, reported lines and the runner's counters. The lane and flood suites use gated shell
 * scripts or a short sleep to keep command slots busy while they check queueing, dropping and
 * bounds.
 */
#include "actions/ActionRunner.h"

#include "CommandRecorder.h"
#include "ServerProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <thread>

namespace kp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using json = nlohmann::json;

// What the mail and journal lanes were given, in the order each was given it.
class WorkLog {
public:
    void add(std::string entry) {
        // The mail and journal fakes can add from different threads; entries() returns a copy
        // taken under the lock, so callers never see a vector that is still growing.
        std::lock_guard lock(mutex_);
        entries_.push_back(std::move(entry));
    }
    std::vector<std::string> entries() const {
        std::lock_guard lock(mutex_);
        return entries_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> entries_;
};

class RecordingMail final : public MailSender {
public:
    explicit RecordingMail(WorkLog& log) : log_(log) {}
    void send(MailJob job) override {
        // front() needs a non-empty recipients list; the log records only the first recipient
        // while the job keeps them all.
        log_.add("mail to " + job.recipients.front());
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    std::vector<MailJob> jobs() const {
        std::lock_guard lock(mutex_);
        return jobs_;
    }

private:
    WorkLog& log_;
    mutable std::mutex mutex_;
    std::vector<MailJob> jobs_;
};

class RecordingJournal final : public JournalWriter {
public:
    explicit RecordingJournal(WorkLog& log) : log_(log) {}
    int write(int priority, std::string_view message) override {
        // Entries read "journal <priority> <message>", for example "journal 3 one", and every
        // write reports success by returning 0.
        log_.add("journal " + std::to_string(priority) + " " + std::string(message));
        return 0;
    }

private:
    WorkLog& log_;
};

class ReportedLines {
public:
    ErrorReporter::Sink sink() {
        // The sink captures this, so ReportedLines must outlive any reporter using it; in the
        // fixture reported_ is declared before reporter_ and so is destroyed after it.
        return [this](const std::string& line) {
            std::lock_guard lock(mutex_);
            lines_.push_back(line);
        };
    }
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

// 2023-06-15 12:00 UTC: mid-month and mid-year in every time zone.
constexpr double kInstant = 1686830400.0;

AcceptedEvent event(std::string_view message = "link down") {
    // Every field but the message is fixed, so tests differ only in the text they substitute or
    // match.
    return AcceptedEvent{"192.0.2.7", "gw.example", "Local7.Debug", message, kInstant, 191};
}

// An action matching every event, with the given work dictionaries.
json anyAction(json work) {
    json action = {{"Name", "Test"},
                   {"IP", "0.0.0.0"},
                   {"Mask", "0"},
                   {"Facility", "*"},
                   {"Severity", "*"},
                   {"Message", "*"},
                   {"runCommand", json::object()},
                   {"sendEmail", json::object()},
                   {"setEvent", json::object()}};
    // update replaces whole top-level keys, so a given runCommand, sendEmail or setEvent object
    // replaces the empty one instead of merging with it.
    action.update(work);
    return action;
}

Settings settingsWith(json actions, json more = json::object()) {
    // The subject and body formats apply to every sendEmail action; with dateFormat "yyyy", $date
    // becomes the year alone, which is what the mail test expects in the body.
    json document = {{"actionsArray", std::move(actions)},
                     {"actionsFormatSubject", "$message"},
                     {"actionsFormatBody", "$date|$priority|$host|$message"},
                     {"dateFormat", "yyyy"}};
    // Keys passed in more override these defaults, which is how the date tests switch between
    // "yyyy" and "MM".
    document.update(more);
    return Settings::fromDocument(document);
}

class ActionRunnerTest : public ::testing::Test {
protected:
    explicit ActionRunnerTest(ActionRunner::Limits limits = {})
        : runner_(reporter_, mail_, std::make_unique<RecordingJournal>(log_), limits) {}

    test::TempDir dir_;
    WorkLog log_;
    RecordingMail mail_{log_};
    ReportedLines reported_;
    ErrorReporter reporter_{std::chrono::seconds(3600), reported_.sink()};
    ActionRunner runner_;
};

TEST_F(ActionRunnerTest, MatchingActionStartsCommandWithSubstitutedArgumentAndItsEnvironment) {
    const std::string command = test::recordingCommand(dir_, "record");
    const Settings settings =
        settingsWith(json::array({anyAction({{"runCommand",
                                              {{"Command", command},
                                               {"Arguments", "$priority $host $message"},
                                               {"Environment", "A:1\nB:x:y"}}}})}));
    runner_.dispatch(settings, event());
    runner_.drain();

    const auto runs = test::recordedRuns(command);
    ASSERT_EQ(runs.size(), 1u);
    // The substituted arguments stay a single argument even though they contain spaces; the
    // environment splits at the first colon only, so "B:x:y" gives B=x:y.
    EXPECT_THAT(runs[0].args, ElementsAre("Local7.Debug gw.example link down"));
    EXPECT_THAT(runs[0].env, ElementsAre("A=1", "B=x:y"));
}

TEST_F(ActionRunnerTest, ActionWhoseCriteriaMissDoesNothing) {
    const std::string command = test::recordingCommand(dir_, "record");
    const json work = {{"runCommand", {{"Command", command}, {"Arguments", "x"}}},
                       {"sendEmail", {{"Recipients", {"ops@example.org"}}}},
                       {"setEvent", {{"Type", "Error"}, {"Format", "x"}}}};
    json otherHosts = anyAction(work);
    otherHosts["IP"] = "192.0.2.8";
    json otherMessages = anyAction(work);
    otherMessages["Message"] = "*disk*";
    json correctSpelling = anyAction(work);
    correctSpelling["Facility"] = "Local1";
    // Each action misses on exactly one criterion: the address, the message pattern, or a facility
    // text that has the same letters in another order.
    runner_.dispatch(settingsWith(json::array({otherHosts, otherMessages})), event());
    runner_.dispatch(settingsWith(json::array({correctSpelling})),
                     AcceptedEvent{"192.0.2.7", "gw", "Loacl1.Error", "x", 0, 9});
    runner_.drain();

    EXPECT_TRUE(test::recordedRuns(command).empty());
    // Neither mail nor journal work ran either, because each of those lanes would have added an
    // entry.
    EXPECT_TRUE(log_.entries().empty());
}

TEST_F(ActionRunnerTest, MatchingActionsRunInListOrderWithinEachKindOfWork) {
    const std::string first = test::recordingCommand(dir_, "first");
    const std::string second = test::recordingCommand(dir_, "second");
    auto action = [](const std::string& command, const char* recipient, const char* format) {
        return anyAction({{"runCommand", {{"Command", command}, {"Arguments", format}}},
                          {"sendEmail", {{"Recipients", {recipient}}}},
                          {"setEvent", {{"Type", "Error"}, {"Format", format}}}});
    };
    json skipped = action(second, "never@example.org", "never");
    skipped["Message"] = "no such message";
    // The non-matching action sits between the two matching ones, so order is checked with a gap
    // in the list; Type Error appears as priority 3 in the entries.
    const Settings settings = settingsWith(json::array(
        {action(first, "a@example.org", "one"), skipped, action(second, "b@example.org", "two")}));

    runner_.dispatch(settings, event());
    runner_.drain();

    const auto entries = log_.entries();
    auto kind = [&](std::string_view prefix) {
        std::vector<std::string> some;
        std::copy_if(entries.begin(), entries.end(), std::back_inserter(some),
                     [&](const std::string& e) { return e.starts_with(prefix); });
        return some;
    };
    EXPECT_THAT(kind("mail"), ElementsAre("mail to a@example.org", "mail to b@example.org"));
    EXPECT_THAT(kind("journal"), ElementsAre("journal 3 one", "journal 3 two"));
    const auto firstRuns = test::recordedRuns(first);
    const auto secondRuns = test::recordedRuns(second);
    ASSERT_EQ(firstRuns.size(), 1u);
    ASSERT_EQ(secondRuns.size(), 1u);
    EXPECT_THAT(secondRuns[0].args, ElementsAre("two"));
    EXPECT_LT(firstRuns[0].pid, secondRuns[0].pid); // started in list order
}

TEST_F(ActionRunnerTest, MailCarriesTheRecipientsAndTheSubstitutedGlobalSubjectAndBody) {
    const Settings settings = settingsWith(
        json::array({anyAction({{"sendEmail", {{"Recipients", {"a@example.org", "b@example.org"}}}}})}));
    runner_.dispatch(settings, event());
    runner_.drain();

    ASSERT_EQ(mail_.jobs().size(), 1u);
    // Subject and body come from the global formats, with every placeholder filled from the event.
    EXPECT_EQ(mail_.jobs()[0], (MailJob{{"a@example.org", "b@example.org"},
                                        "link down",
                                        "2023|Local7.Debug|gw.example|link down",
                                        false}));
}

TEST_F(ActionRunnerTest, DateFollowsTheDateFormatSettingInForce) {
    const json actions = json::array({anyAction({{"setEvent", {{"Type", "Default"}, {"Format", "$date"}}}})});
    runner_.dispatch(settingsWith(actions, {{"dateFormat", "yyyy"}}), event());
    runner_.dispatch(settingsWith(actions, {{"dateFormat", "MM"}}), event());
    runner_.drain();
    // Settings are taken per dispatch, so the queued work formats $date with the setting in force
    // when its event was dispatched.
    EXPECT_THAT(log_.entries(), ElementsAre("journal 5 2023", "journal 5 06"));
}

// Each receiving thread dispatches on its own: the "$date" formatter they share gives each its own
// setting's text.
TEST_F(ActionRunnerTest, ThreadsDispatchingAtOnceEachGetTheirOwnDateFormat) {
    // Each thread tags its events with its own message, so a body pairing one thread's message
    // with the other thread's date format would show shared formatter state.
    const json actions = json::array({anyAction({{"sendEmail", {{"Recipients", {"a@example.org"}}}}})});
    const Settings years = settingsWith(actions, {{"dateFormat", "yyyy"}});
    const Settings months = settingsWith(actions, {{"dateFormat", "MM"}});
    constexpr int kEach = 300;
    auto dispatchAll = [&](const Settings& settings, std::string_view message) {
        for (int i = 0; i < kEach; ++i) {
            runner_.dispatch(settings, event(message));
        }
    };
    std::thread udp(dispatchAll, std::cref(years), "udp");
    std::thread tcp(dispatchAll, std::cref(months), "tcp");
    udp.join();
    tcp.join();

    const auto jobs = mail_.jobs();
    ASSERT_EQ(jobs.size(), 2u * kEach);
    for (const MailJob& job : jobs) {
        EXPECT_TRUE(job.body == "2023|Local7.Debug|gw.example|udp" ||
                    job.body == "06|Local7.Debug|gw.example|tcp")
            << job.body;
    }
}

TEST_F(ActionRunnerTest, WorkWithoutItsKeyIsSkippedAndTheRestRuns) {
    // The first action lacks the key each kind of work needs, the second has no work, and the
    // third uses a lowercase type that is not accepted; only the fourth writes, with Fault as
    // priority 2.
    const Settings settings =
        settingsWith(json::array({anyAction({{"runCommand", {{"Arguments", "no command"}}},
                                             {"sendEmail", {{"Subject", "no recipients"}}},
                                             {"setEvent", {{"Format", "no type"}}}}),
                                  anyAction(json::object()),
                                  anyAction({{"setEvent", {{"Type", "error"}, {"Format", "unknown type"}}}}),
                                  anyAction({{"setEvent", {{"Type", "Fault"}, {"Format", "still here"}}}})}));
    runner_.dispatch(settings, event());
    runner_.drain();
    EXPECT_THAT(log_.entries(), ElementsAre("journal 2 still here"));
    // The zero count confirms that a runCommand without Command was never started.
    EXPECT_EQ(runner_.commandsStarted(), 0u);
}

TEST_F(ActionRunnerTest, CommandThatCannotStartIsReportedAndTheRestRuns) {
    const std::string missing = dir_.file("missing");
    const Settings settings = settingsWith(json::array({anyAction(
        {{"runCommand", {{"Command", missing}}}, {"setEvent", {{"Type", "Debug"}, {"Format", "after"}}}})}));
    runner_.dispatch(settings, event());
    runner_.drain();
    // The report includes the system's error text for the missing file.
    EXPECT_THAT(reported_.lines(), ElementsAre("Failed to run " + missing + ": No such file or directory"));
    EXPECT_THAT(log_.entries(), ElementsAre("journal 7 after"));
}

// A command that waits for the gate file to appear, then writes its argument as a line to `out`.
std::string gatedCommand(const test::TempDir& dir, const std::string& gate, const std::string& out) {
    const std::string path = dir.file("gated.sh");
    // Polls for the gate every 0.05 seconds, then appends its first argument to out, so out lists
    // the commands that finished; owner_all makes the script executable.
    std::ofstream(path) << "#!/bin/sh\nwhile [ ! -e '" << gate << "' ]; do sleep 0.05; done\necho \"$1\" >> '"
                        << out << "'\n";
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path;
}

std::vector<std::string> fileLines(const std::string& path) {
    std::vector<std::string> all;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) {
        all.push_back(line);
    }
    return all;
}

std::vector<std::string> numbered(const std::string& prefix, int count) {
    std::vector<std::string> all;
    for (int i = 0; i < count; ++i) {
        all.push_back(prefix + std::to_string(i));
    }
    return all;
}

// With every command slot taken by commands that go on running, the journal entries of later events
// are written at once, and the commands beyond the slots wait for one instead of being dropped.
TEST(ActionLanes, CommandsHoldingEverySlotDelayNoJournalEntry) {
    // 20 events against the runner's default limits: 16 children are expected running and the rest
    // queued, while every journal entry is already written.
    constexpr int kEvents = 20;
    test::TempDir dir;
    const std::string gate = dir.file("gate");
    const std::string out = dir.file("ran");
    WorkLog log;
    RecordingMail mail(log);
    ReportedLines reported;
    ErrorReporter reporter(std::chrono::seconds(3600), reported.sink());
    const Settings settings = settingsWith(json::array(
        {anyAction({{"runCommand", {{"Command", gatedCommand(dir, gate, out)}, {"Arguments", "$message"}}}}),
         anyAction({{"setEvent", {{"Type", "Error"}, {"Format", "$message"}}}})}));
    ActionRunner runner(reporter, mail, std::make_unique<RecordingJournal>(log));

    for (int i = 0; i < kEvents; ++i) {
        runner.dispatch(settings, event("event " + std::to_string(i)));
    }
    // The bound only ends a hang: the entries are written as soon as their events are dispatched.
    EXPECT_TRUE(test::waitUntil([&] { return log.entries().size() == kEvents; }, std::chrono::seconds(60)));
    EXPECT_THAT(log.entries(), ElementsAreArray(numbered("journal 3 event ", kEvents)));
    EXPECT_TRUE(test::waitUntil([] { return test::childCount() == 16; }, std::chrono::seconds(60)));
    // No command has passed the gate yet, so out is still empty.
    EXPECT_TRUE(fileLines(out).empty()); // every command still runs
    EXPECT_THAT(reported.lines(), ElementsAre());

    // Creating the gate releases every waiting script; drain waits for the queued commands too.
    std::ofstream(gate).close();
    runner.drain();
    auto ran = fileLines(out);
    // Sorted because commands in different slots finish in no fixed order.
    std::sort(ran.begin(), ran.end());
    auto all = numbered("event ", kEvents);
    std::sort(all.begin(), all.end());
    EXPECT_EQ(ran, all);
    EXPECT_EQ(runner.commandsStarted(), static_cast<std::uint64_t>(kEvents));
}

TEST(ActionLanes, FullCommandLaneDropsOnlyCommandsAndSaysSoOnce) {
    constexpr int kEvents = 6;
    test::TempDir dir;
    const std::string gate = dir.file("gate");
    const std::string out = dir.file("ran");
    WorkLog log;
    RecordingMail mail(log);
    ReportedLines reported;
    ErrorReporter reporter(std::chrono::seconds(3600), reported.sink());
    const Settings settings = settingsWith(json::array(
        {anyAction({{"runCommand", {{"Command", gatedCommand(dir, gate, out)}, {"Arguments", "$message"}}},
                    {"sendEmail", {{"Recipients", {"ops@example.org"}}}},
                    {"setEvent", {{"Type", "Error"}, {"Format", "$message"}}}})}));
    ActionRunner runner(reporter, mail, std::make_unique<RecordingJournal>(log),
                        ActionRunner::Limits{.commands = {.maxRunning = 1, .queueLimit = 2}});

    runner.dispatch(settings, event("event 0"));
    // Waiting until event 0 holds the only slot makes the count of queued and dropped commands
    // fixed.
    ASSERT_TRUE(test::waitUntil([] { return test::childCount() == 1; }, std::chrono::seconds(60)));
    for (int i = 1; i < kEvents; ++i) {
        runner.dispatch(settings, event("event " + std::to_string(i)));
    }
    EXPECT_TRUE(
        test::waitUntil([&] { return log.entries().size() == 2 * kEvents; }, std::chrono::seconds(60)));
    EXPECT_EQ(mail.jobs().size(), static_cast<std::size_t>(kEvents));
    EXPECT_EQ(runner.commandsDropped(), 3u);
    EXPECT_EQ(runner.journalDropped(), 0u);
    const auto lines = reported.lines();
    // Three dropped commands give a single report line.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], HasSubstr("Failed to queue command"));

    std::ofstream(gate).close();
    runner.drain();
    // With one slot, the commands that were kept run in dispatch order.
    EXPECT_THAT(fileLines(out), ElementsAre("event 0", "event 1", "event 2"));
}

TEST(ActionRunnerFlood, ThreadsAndChildrenStayBoundedAndEveryEventIsDoneOrCounted) {
    constexpr int kEvents = 100'000;
    WorkLog log;
    RecordingMail mail(log);
    ReportedLines reported;
    ErrorReporter reporter(std::chrono::seconds(3600), reported.sink());
    const Settings settings = settingsWith(
        json::array({anyAction({{"runCommand", {{"Command", "/bin/sleep"}, {"Arguments", "0.02"}}},
                                {"sendEmail", {{"Recipients", {"ops@example.org"}}}},
                                {"setEvent", {{"Type", "Error"}, {"Format", "$message"}}}})}));
    ActionRunner runner(reporter, mail, std::make_unique<RecordingJournal>(log));
    const std::size_t threadsAtStart = test::threadCount();
    // maxRunning is read from the default Limits, the same ones this runner was built with.
    const std::size_t maxRunning = ActionRunner::Limits{}.commands.maxRunning;

    std::size_t mostThreads = 0;
    std::size_t mostChildren = 0;
    for (int i = 0; i < kEvents; ++i) {
        runner.dispatch(settings, event("event " + std::to_string(i)));
        // Sampling every 500 events keeps the checks from slowing the flood much.
        if (i % 500 == 0) {
            mostThreads = std::max(mostThreads, test::threadCount());
            mostChildren = std::max(mostChildren, test::steadyChildCount().value_or(0));
        }
    }
    runner.drain();

    // Threads never grow above the count taken after the runner was built, so no lane adds threads
    // under load.
    EXPECT_LE(mostThreads, threadsAtStart);
    EXPECT_GT(mostChildren, 0u);
    EXPECT_LE(mostChildren, maxRunning);
    EXPECT_EQ(test::childCount(), 0u);
    EXPECT_EQ(mail.jobs().size(), static_cast<std::size_t>(kEvents));
    // Every event's mail reached the WorkLog, so the remaining entries are journal entries.
    const auto journalEntries = log.entries().size() - mail.jobs().size();
    EXPECT_EQ(journalEntries + runner.journalDropped(), static_cast<std::uint64_t>(kEvents));
    EXPECT_EQ(runner.journalWritten(), journalEntries);
    EXPECT_GT(runner.commandsDropped(), 0u);
    EXPECT_EQ(runner.commandsStarted() + runner.commandsDropped(), static_cast<std::uint64_t>(kEvents));
    const auto lines = reported.lines();
    auto count = [&](std::string_view prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.starts_with(prefix); });
    };
    EXPECT_EQ(count("Failed to queue command"), 1);
    EXPECT_EQ(count("Failed to queue journal work"), runner.journalDropped() > 0 ? 1 : 0);
    // Each kind of queue failure is reported at most once, however many items were dropped.
    EXPECT_EQ(lines.size(), 1u + (runner.journalDropped() > 0 ? 1u : 0u));
}

} // namespace
} // namespace kp
