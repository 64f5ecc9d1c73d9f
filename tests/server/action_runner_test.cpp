#include "ActionRunner.h"

#include "CommandRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <mutex>

namespace kp {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using json = nlohmann::json;

// What left the action worker, in order, with the number of commands started by then.
class WorkLog {
public:
    void add(std::string entry) {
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
        log_.add("mail to " + job.recipients.front() + " after " + std::to_string(commandsStarted()));
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    std::vector<MailJob> jobs() const {
        std::lock_guard lock(mutex_);
        return jobs_;
    }
    const ActionRunner* runner = nullptr;

private:
    std::uint64_t commandsStarted() const { return runner != nullptr ? runner->commandsStarted() : 0; }
    WorkLog& log_;
    mutable std::mutex mutex_;
    std::vector<MailJob> jobs_;
};

class RecordingJournal final : public JournalWriter {
public:
    RecordingJournal(WorkLog& log, const RecordingMail& mail) : log_(log), mail_(mail) {}
    int write(int priority, std::string_view message) override {
        const auto started = mail_.runner != nullptr ? mail_.runner->commandsStarted() : 0;
        log_.add("journal " + std::to_string(priority) + " " + std::string(message) + " after " +
                 std::to_string(started));
        return 0;
    }

private:
    WorkLog& log_;
    const RecordingMail& mail_;
};

class ReportedLines {
public:
    ErrorReporter::Sink sink() {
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
    return AcceptedEvent{"192.0.2.7", "gw.example", "Local7.Debug", message, kInstant};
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
    action.update(work);
    return action;
}

Settings settingsWith(json actions, json more = json::object()) {
    json document = {{"actionsArray", std::move(actions)},
                     {"actionsFormatSubject", "$message"},
                     {"actionsFormatBody", "$date|$priority|$host|$message"},
                     {"dateFormat", "yyyy"}};
    document.update(more);
    return Settings::fromDocument(document);
}

class ActionRunnerTest : public ::testing::Test {
protected:
    explicit ActionRunnerTest(ActionRunner::Limits limits = {})
        : runner_(reporter_, mail_, journal(), limits) {
        mail_.runner = &runner_;
    }
    std::unique_ptr<JournalWriter> journal() { return std::make_unique<RecordingJournal>(log_, mail_); }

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
    runner_.dispatch(settingsWith(json::array({otherHosts, otherMessages})), event());
    runner_.dispatch(settingsWith(json::array({correctSpelling})),
                     AcceptedEvent{"192.0.2.7", "gw", "Loacl1.Error", "x", 0});
    runner_.drain();

    EXPECT_TRUE(test::recordedRuns(command).empty());
    EXPECT_TRUE(log_.entries().empty());
}

TEST_F(ActionRunnerTest, MatchingActionsRunInListOrderEachCommandThenMailThenJournal) {
    const std::string first = test::recordingCommand(dir_, "first");
    const std::string second = test::recordingCommand(dir_, "second");
    auto action = [](const std::string& command, const char* recipient, const char* format) {
        return anyAction({{"runCommand", {{"Command", command}, {"Arguments", format}}},
                          {"sendEmail", {{"Recipients", {recipient}}}},
                          {"setEvent", {{"Type", "Error"}, {"Format", format}}}});
    };
    json skipped = action(second, "never@example.org", "never");
    skipped["Message"] = "no such message";
    const Settings settings = settingsWith(json::array(
        {action(first, "a@example.org", "one"), skipped, action(second, "b@example.org", "two")}));

    runner_.dispatch(settings, event());
    runner_.drain();

    EXPECT_THAT(log_.entries(), ElementsAre("mail to a@example.org after 1", "journal 3 one after 1",
                                            "mail to b@example.org after 2", "journal 3 two after 2"));
    EXPECT_EQ(test::recordedRuns(first).size(), 1u);
    ASSERT_EQ(test::recordedRuns(second).size(), 1u);
    EXPECT_THAT(test::recordedRuns(second)[0].args, ElementsAre("two"));
}

TEST_F(ActionRunnerTest, MailCarriesTheRecipientsAndTheSubstitutedGlobalSubjectAndBody) {
    const Settings settings = settingsWith(
        json::array({anyAction({{"sendEmail", {{"Recipients", {"a@example.org", "b@example.org"}}}}})}));
    runner_.dispatch(settings, event());
    runner_.drain();

    ASSERT_EQ(mail_.jobs().size(), 1u);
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
    EXPECT_THAT(log_.entries(), ElementsAre("journal 5 2023 after 0", "journal 5 06 after 0"));
}

TEST_F(ActionRunnerTest, WorkWithoutItsKeyIsSkippedAndTheRestRuns) {
    const Settings settings =
        settingsWith(json::array({anyAction({{"runCommand", {{"Arguments", "no command"}}},
                                             {"sendEmail", {{"Subject", "no recipients"}}},
                                             {"setEvent", {{"Format", "no type"}}}}),
                                  anyAction(json::object()),
                                  anyAction({{"setEvent", {{"Type", "error"}, {"Format", "unknown type"}}}}),
                                  anyAction({{"setEvent", {{"Type", "Fault"}, {"Format", "still here"}}}})}));
    runner_.dispatch(settings, event());
    runner_.drain();
    EXPECT_THAT(log_.entries(), ElementsAre("journal 2 still here after 0"));
    EXPECT_EQ(runner_.commandsStarted(), 0u);
}

TEST_F(ActionRunnerTest, CommandThatCannotStartIsReportedAndTheRestRuns) {
    const std::string missing = dir_.file("missing");
    const Settings settings = settingsWith(json::array({anyAction(
        {{"runCommand", {{"Command", missing}}}, {"setEvent", {{"Type", "Debug"}, {"Format", "after"}}}})}));
    runner_.dispatch(settings, event());
    runner_.drain();
    EXPECT_THAT(reported_.lines(), ElementsAre("Failed to run " + missing + ": No such file or directory"));
    EXPECT_THAT(log_.entries(), ElementsAre("journal 7 after after 0"));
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
    ActionRunner runner(reporter, mail, std::make_unique<RecordingJournal>(log, mail));
    const std::size_t threadsAtStart = test::threadCount();
    const std::size_t maxRunning = ActionRunner::Limits{}.commands.maxRunning;

    std::size_t mostThreads = 0;
    std::size_t mostChildren = 0;
    for (int i = 0; i < kEvents; ++i) {
        runner.dispatch(settings, event("event " + std::to_string(i)));
        if (i % 500 == 0) {
            mostThreads = std::max(mostThreads, test::threadCount());
            mostChildren = std::max(mostChildren, test::childCount());
        }
    }
    runner.drain();

    EXPECT_LE(mostThreads, threadsAtStart);
    EXPECT_GT(mostChildren, 0u);
    EXPECT_LE(mostChildren, maxRunning);
    EXPECT_EQ(test::childCount(), 0u);
    const std::size_t done = mail.jobs().size();
    EXPECT_GT(runner.dropped(), 0u);
    EXPECT_EQ(done + runner.dropped(), static_cast<std::uint64_t>(kEvents));
    EXPECT_EQ(runner.commandsStarted(), done);
    const auto lines = reported.lines();
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& l) { return l.find("Failed to queue actions work") == 0; }),
              1);
}

} // namespace
} // namespace kp
