/*
 * Tests two parts of the action launcher: parseEnvironment, which turns "NAME:value" lines into
 * "NAME=value" entries, and CommandLauncher, which starts each submitted command with exactly one
 * argument and the parsed environment. The fixture gives the launcher an ErrorReporter whose lines
 * are collected under a mutex, because the launcher may report from its own threads while the test
 * reads them. Each command is a recording script, and recordedRuns reads back its arguments,
 * environment and pid. waitIdle must be called before the runs or reports are read.
 */
#include "actions/CommandLauncher.h"

#include "CaseName.h"
#include "CommandRecorder.h"
#include "ServerProcess.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>
#include <mutex>

namespace kp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

// One table row: the raw text and the entries expected, in order; name is used only to label the
// case.
struct EnvironmentCase {
    const char* name;
    std::string_view text;
    std::vector<std::string> entries;
};

void PrintTo(const EnvironmentCase& c, std::ostream* os) {
    *os << c.name;
}

class ParseEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(ParseEnvironmentTest, SplitsLinesAtTheFirstColon) {
    EXPECT_THAT(parseEnvironment(GetParam().text), ElementsAreArray(GetParam().entries));
}

// Traces: "B:x:y" splits at the first colon, so B keeps "x:y"; in "A:1\nB:2\nA:3" the later A
// replaces the earlier value but keeps A's first position, giving A=3 then B=2; lines with no
// colon, an empty name or a name containing '=' are skipped; spaces and '\r' are kept as they are.
INSTANTIATE_TEST_SUITE_P(
    Table, ParseEnvironmentTest,
    ::testing::Values(EnvironmentCase{"TwoLines", "A:1\nB:x:y", {"A=1", "B=x:y"}},
                      EnvironmentCase{"LineWithoutColonSkipped", "A:1\nnothing here\nB:2", {"A=1", "B=2"}},
                      EnvironmentCase{"LastDuplicateWins", "A:1\nB:2\nA:3", {"A=3", "B=2"}},
                      EnvironmentCase{"NothingTrimmed", " A : 1 \r", {" A = 1 \r"}},
                      EnvironmentCase{"EmptyValue", "A:", {"A="}},
                      EnvironmentCase{"EmptyLinesAndTrailingFeed", "\nA:1\n\n", {"A=1"}},
                      EnvironmentCase{"EmptyOrUnusableNameSkipped", ":1\nX=Y:2\nC:3", {"C=3"}},
                      EnvironmentCase{"Empty", "", {}}),
    test::NameOf{});

class CommandLauncherTest : public ::testing::Test {
protected:
    std::vector<std::string> reportedLines() const {
        std::lock_guard lock(mutex_);
        return reported_;
    }

    test::TempDir dir;
    // Mutable so the const reportedLines can still lock it.
    mutable std::mutex mutex_;
    std::vector<std::string> reported_;
    ErrorReporter reporter{std::chrono::seconds(0), [this](const std::string& line) {
                               std::lock_guard lock(mutex_);
                               reported_.push_back(line);
                           }};
};

TEST_F(CommandLauncherTest, CommandGetsExactlyOneArgumentAndOnlyItsEnvironment) {
    const std::string first = test::recordingCommand(dir, "first");
    const std::string second = test::recordingCommand(dir, "second");
    CommandLauncher runner({}, reporter);
    // The line "skipped" has no colon and is dropped, and ElementsAre matches the whole
    // environment, so nothing from the server's own environment may appear.
    ASSERT_TRUE(runner.submit({first, "host.example it's \"quoted\" text", "A:1\nB:x:y\nskipped"}));
    ASSERT_TRUE(runner.submit({second, "", "A:1"}));
    runner.waitIdle();

    const auto firstRuns = test::recordedRuns(first);
    ASSERT_EQ(firstRuns.size(), 1u);
    EXPECT_THAT(firstRuns[0].args, ElementsAre("host.example it's \"quoted\" text"));
    EXPECT_THAT(firstRuns[0].env, ElementsAre("A=1", "B=x:y"));
    const auto secondRuns = test::recordedRuns(second);
    ASSERT_EQ(secondRuns.size(), 1u);
    // An empty argument is still passed as one argument, not left out.
    EXPECT_THAT(secondRuns[0].args, ElementsAre(""));
}

TEST_F(CommandLauncherTest, EmptyEnvironmentInheritsTheServers) {
    ::setenv("KP_RUN_THREAD_TEST", "inherited", 1); // before the runner's threads exist
    const std::string command = test::recordingCommand(dir, "record");
    CommandLauncher runner({}, reporter);
    ASSERT_TRUE(runner.submit({command, "x", ""}));
    runner.waitIdle();
    const auto runs = test::recordedRuns(command);
    ASSERT_EQ(runs.size(), 1u);
    // Contains rather than ElementsAre, since the inherited environment holds many other
    // variables.
    EXPECT_THAT(runs[0].env, ::testing::Contains("KP_RUN_THREAD_TEST=inherited"));
}

TEST_F(CommandLauncherTest, CommandThatCannotStartIsReportedWithItsReason) {
    const std::string notExecutable = dir.file("plain");
    std::ofstream(notExecutable) << "data";
    const std::string missing = dir.file("missing");
    CommandLauncher runner({}, reporter);
    ASSERT_TRUE(runner.submit({missing, "x", ""}));
    ASSERT_TRUE(runner.submit({notExecutable, "x", ""}));
    // The 16-byte name has a NUL inside it, so it cannot be handed to exec as a path; only the end
    // of the report is checked.
    ASSERT_TRUE(runner.submit({std::string("/bin/true\0 other", 16), "x", ""}));
    runner.waitIdle();
    const auto lines = reportedLines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Failed to run " + missing + ": No such file or directory");
    EXPECT_EQ(lines[1], "Failed to run " + notExecutable + ": Permission denied");
    EXPECT_THAT(lines[2], ::testing::EndsWith(": Invalid argument"));
    // Commands that failed to start count neither as started nor as dropped, and no child process
    // is left over.
    EXPECT_EQ(runner.started(), 0u);
    EXPECT_EQ(runner.dropped(), 0u);
    EXPECT_EQ(test::childCount(), 0u);
}

TEST_F(CommandLauncherTest, CommandsBeyondTheRunningLimitWaitInOrderAndAFullQueueDrops) {
    // The first command blocks until the gate is opened for writing.
    const std::string gate = dir.file("gate");
    // Reading from a FIFO blocks until some writer opens it, so the first command keeps the only
    // running slot.
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string script = dir.file("wait.sh");
    std::ofstream(script) << "read x < " << gate << "\n";
    const std::string command = test::recordingCommand(dir, "record");

    // One slot and two waiting places: the fourth and fifth submits return false, and each report
    // shows the running total of drops, 1 and then 2.
    CommandLauncher runner({.maxRunning = 1, .queueLimit = 2}, reporter);
    ASSERT_TRUE(runner.submit({"/bin/sh", script, ""}));
    // The child exists before posix_spawn returns and the launcher counts it: wait for both.
    ASSERT_TRUE(test::waitUntil([&] { return test::childCount() == 1 && runner.started() == 1; },
                                std::chrono::seconds(30)));
    EXPECT_TRUE(runner.submit({command, "second", ""}));
    EXPECT_TRUE(runner.submit({command, "third", ""}));
    EXPECT_FALSE(runner.submit({command, "dropped", ""}));
    EXPECT_FALSE(runner.submit({command, "dropped too", ""}));
    EXPECT_EQ(test::childCount(), 1u);
    EXPECT_EQ(runner.started(), 1u);
    EXPECT_THAT(reportedLines(),
                ElementsAre("Failed to queue command " + command +
                                ": 2 commands already wait for a free slot; dropped 1 so far",
                            "Failed to queue command " + command +
                                ": 2 commands already wait for a free slot; dropped 2 so far"));

    ::close(::open(gate.c_str(), O_WRONLY)); // lets the first command end
    runner.waitIdle();
    EXPECT_EQ(test::childCount(), 0u); // ended and reaped: no zombie left
    const auto runs = test::recordedRuns(command);
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_THAT(runs[0].args, ElementsAre("second"));
    EXPECT_THAT(runs[1].args, ElementsAre("third"));
    // Three started: the shell script, then "second" and "third" in the order they were submitted.
    EXPECT_EQ(runner.started(), 3u);
    EXPECT_EQ(runner.dropped(), 2u);
}

} // namespace
} // namespace kp
