/*
 * Tests parseEnvironment, which turns an action's environment text into NAME=value entries, and
 * RunThread, which starts a command as a child process. The command tests use recording commands
 * from CommandRecorder, read back their runs with recordedRuns, and use childCount to check that
 * no child is left unreaped. Each start returns an outcome, Started, Failed with an errno, or Busy
 * when the running limit is reached, and waitIdle is called before a run is checked.
 */
#include "RunThread.h"

#include "CommandRecorder.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdlib>

namespace kp {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

struct EnvironmentCase {
    const char* name;
    std::string_view text;
    std::vector<std::string> entries;
};

class ParseEnvironmentTest : public ::testing::TestWithParam<EnvironmentCase> {};

// Each line splits at its first colon into name and value joined with "="; lines with no colon, an
// empty name or a name holding "=" are skipped, nothing is trimmed, and a repeated name keeps its
// last value at its first place.
TEST_P(ParseEnvironmentTest, SplitsLinesAtTheFirstColon) {
    EXPECT_THAT(parseEnvironment(GetParam().text), ElementsAreArray(GetParam().entries));
}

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
    [](const auto& p) { return std::string(p.param.name); });

class RunThreadTest : public ::testing::Test {
protected:
    test::TempDir dir;
};

// The second field reaches the command as its single argument, quotes and spaces untouched, and an
// empty one as an empty argument; a given environment replaces the server's, so only A and B
// appear.
TEST_F(RunThreadTest, CommandGetsExactlyOneArgumentAndOnlyItsEnvironment) {
    const std::string first = test::recordingCommand(dir, "first");
    const std::string second = test::recordingCommand(dir, "second");
    RunThread runner({});
    ASSERT_EQ(runner.start({first, "host.example it's \"quoted\" text", "A:1\nB:x:y\nskipped"}).outcome,
              RunThread::Outcome::Started);
    ASSERT_EQ(runner.start({second, "", "A:1"}).outcome, RunThread::Outcome::Started);
    runner.waitIdle();

    const auto firstRuns = test::recordedRuns(first);
    ASSERT_EQ(firstRuns.size(), 1u);
    EXPECT_THAT(firstRuns[0].args, ElementsAre("host.example it's \"quoted\" text"));
    EXPECT_THAT(firstRuns[0].env, ElementsAre("A=1", "B=x:y"));
    const auto secondRuns = test::recordedRuns(second);
    ASSERT_EQ(secondRuns.size(), 1u);
    EXPECT_THAT(secondRuns[0].args, ElementsAre(""));
}

// An empty environment text makes the child inherit the server's environment.
TEST_F(RunThreadTest, EmptyEnvironmentInheritsTheServers) {
    ::setenv("KP_RUN_THREAD_TEST", "inherited", 1); // before the runner's threads exist
    const std::string command = test::recordingCommand(dir, "record");
    RunThread runner({});
    ASSERT_EQ(runner.start({command, "x", ""}).outcome, RunThread::Outcome::Started);
    runner.waitIdle();
    const auto runs = test::recordedRuns(command);
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_THAT(runs[0].env, ::testing::Contains("KP_RUN_THREAD_TEST=inherited"));
}

// Start failures come back at once with their errno: ENOENT for a missing file, EACCES for one
// without execute permission, and a path holding a NUL is Failed; none counts as started or leaves
// a child.
TEST_F(RunThreadTest, CommandThatCannotStartIsAFailureWithItsReason) {
    const std::string notExecutable = dir.file("plain");
    std::ofstream(notExecutable) << "data";
    RunThread runner({});
    const auto missing = runner.start({dir.file("missing"), "x", ""});
    EXPECT_EQ(missing.outcome, RunThread::Outcome::Failed);
    EXPECT_EQ(missing.error, ENOENT);
    EXPECT_EQ(runner.start({notExecutable, "x", ""}).error, EACCES);
    EXPECT_EQ(runner.start({std::string("/bin/true\0 other", 16), "x", ""}).outcome,
              RunThread::Outcome::Failed);
    EXPECT_EQ(runner.started(), 0u);
    EXPECT_EQ(test::childCount(), 0u);
}

TEST_F(RunThreadTest, ChildrenAreReapedAndBoundedByTheRunningLimit) {
    // The first command blocks until the gate is opened for writing.
    const std::string gate = dir.file("gate");
    ASSERT_EQ(::mkfifo(gate.c_str(), 0600), 0);
    const std::string script = dir.file("wait.sh");
    std::ofstream(script) << "read x < " << gate << "\n";

    // One running slot: while the script waits on the fifo, a second start gives Busy instead of
    // running.
    RunThread runner({.maxRunning = 1, .slotWait = std::chrono::milliseconds(50)});
    ASSERT_EQ(runner.start({"/bin/sh", script, ""}).outcome, RunThread::Outcome::Started);
    EXPECT_EQ(runner.start({"/bin/true", "", ""}).outcome, RunThread::Outcome::Busy);
    EXPECT_EQ(test::childCount(), 1u);

    ::close(::open(gate.c_str(), O_WRONLY)); // lets the first command end
    runner.waitIdle();
    EXPECT_EQ(test::childCount(), 0u); // ended and reaped: no zombie left
    // The slot is free again once the first child has ended and been reaped.
    EXPECT_EQ(runner.start({"/bin/true", "", ""}).outcome, RunThread::Outcome::Started);
    runner.waitIdle();
    EXPECT_EQ(test::childCount(), 0u);
    EXPECT_EQ(runner.started(), 2u);
}

} // namespace
} // namespace kp
