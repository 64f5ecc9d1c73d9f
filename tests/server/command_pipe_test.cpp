/*
 * Tests CommandPipe, which reads JSON objects from the FIFO Kestrelpoint.set in the settings
 * directory: {"Settings":"read"} makes the SettingsHolder reread Kestrelpoint.ini and then calls
 * the optional reload hook, "email" hands one MailJob to the MailSender, and every other object is
 * reported through the ErrorReporter. Some tests call handleMessage directly to check the parsing.
 * Others call start() and write to the real FIFO to check its mode, its recreation, writers that
 * keep it open, garbage and the size limit. A reload shows up as snapshot()->iEmailPort moving
 * from the startup value to the port just written.
 */
#include "PipeMessage.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "TempDir.h"
#include "UniqueFd.h"
#include "daemon/CommandPipe.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsHolder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// Records the mails the pipe's "email" commands ask for.
class RecordingMail final : public MailSender {
public:
    // Called from the pipe's reader thread while the test reads jobs(), hence the lock.
    void send(MailJob job) override {
        std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    std::vector<MailJob> jobs() {
        std::lock_guard lock(mutex_);
        return jobs_;
    }

private:
    std::mutex mutex_;
    std::vector<MailJob> jobs_;
};

// Members are built in declaration order: dir_ and reporter_ come before settings_ and pipe_,
// which hold references to them.
class CommandPipeTest : public ::testing::Test {
protected:
    CommandPipeTest()
        : reporter_(std::chrono::seconds(0), [this](const std::string& line) {
              std::lock_guard lock(mutex_);
              reported_.push_back(line);
          }) {}
    // Waits for the FIFO to exist, since writing before then would find no pipe to open.
    void start() {
        pipe_.start();
        ASSERT_TRUE(waitUntil(
            [&] {
                struct stat st {};
                return ::stat(dir_.file("Kestrelpoint.set").c_str(), &st) == 0;
            },
            5s));
    }
    std::vector<std::string> reported() {
        std::lock_guard lock(mutex_);
        return reported_;
    }

    test::TempDir dir_;
    std::mutex mutex_;
    std::vector<std::string> reported_;
    ErrorReporter reporter_;
    SettingsHolder settings_{dir_.path(), reporter_};
    RecordingMail mail_;
    CommandPipe pipe_{settings_, mail_, reporter_};
};

TEST_F(CommandPipeTest, OnlyAnExactReadCommandReloads) {
    // Settings are read before the new file is written, so the snapshot keeps the default port 25
    // until a real "read" arrives.
    settings_.readSettingsAtStartUp();
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2525;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    // None of these is exactly "read": the case differs, the key or the value type is wrong, it is
    // not an object, or it is an "email" command that does not reload.
    for (const char* ignored : {R"({"Settings":"Read"})", R"({"Other":"read"})", R"({"Settings":1})", "read",
                                "", R"(["read"])", R"({"Settings":"email"})"}) {
        pipe_.handleMessage(ignored);
        EXPECT_EQ(settings_.snapshot()->iEmailPort, 25) << ignored;
    }
    // Two writers whose messages met in one read: both are handled, in order.
    pipe_.handleMessage(R"({"Settings":"nothing"}{"Settings":"read"})");
    EXPECT_EQ(settings_.snapshot()->iEmailPort, 2525);
}

// What must follow a reload (the forwarding targets) is told after each "read", with the new
// settings already in force, and after no other command.
TEST_F(CommandPipeTest, TheReloadedHookSeesTheNewSettingsAfterEachReadOnly) {
    settings_.readSettingsAtStartUp();
    std::vector<std::int64_t> seen;
    CommandPipe pipe(settings_, mail_, reporter_, {},
                     [&] { seen.push_back(settings_.snapshot()->iEmailPort); });
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2525;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    pipe.handleMessage(R"({"Settings":"nothing"})");
    pipe.handleMessage(R"({"Settings":"email","Recipients":["a@example.org"]})");
    EXPECT_TRUE(seen.empty());
    pipe.handleMessage(R"({"Settings":"read"})");
    document["actionsEmailPort"] = 2626;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    pipe.handleMessage(R"({"Settings":"read"})");
    EXPECT_EQ(seen, (std::vector<std::int64_t>{2525, 2626}));
}

TEST_F(CommandPipeTest, ReadThroughThePipeReloadsAndLargeMessagesArriveWhole) {
    start();
    struct stat st {};
    // Made under the umask, then opened to the group, whatever the umask, and to no one else.
    EXPECT_TRUE(waitUntil(
        [&] {
            // Masking with 07777 also requires the setuid, setgid and sticky bits to be clear.
            return ::stat(dir_.file("Kestrelpoint.set").c_str(), &st) == 0 && (st.st_mode & 07777) == 0660;
        },
        5s))
        << std::oct << (st.st_mode & 0777);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));

    auto document = defaultSettingsDocument();
    document["hostsDisplay"] = true;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    ASSERT_TRUE(pipe_message::send(dir_.file("Kestrelpoint.set"), pipe_message::readCommand()));
    ASSERT_TRUE(waitUntil([&] { return settings_.snapshot()->bHostsDisplay; }, 5s));

    // Larger than a pipe buffer: decodes only when read whole.
    document["hostsDisplay"] = false;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    auto large = pipe_message::readCommand();
    // 300000 bytes is more than a FIFO's buffer, so the message arrives over several reads and
    // decodes only if the reader joins them.
    large["Padding"] = std::string(300000, 'p');
    ASSERT_TRUE(pipe_message::send(dir_.file("Kestrelpoint.set"), large));
    ASSERT_TRUE(waitUntil([&] { return !settings_.snapshot()->bHostsDisplay; }, 5s));
}

// One open, one write, one close, as a shell's "printf ... > pipe" does.
void writeToPipe(const std::string& path, const std::string& bytes) {
    // On a FIFO, a non-blocking open for writing fails with ENXIO when no reader has it open, so
    // this open also checks that the pipe is being read.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fd) << std::strerror(errno);
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

std::size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(std::count_if(
        lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// A writer that keeps the pipe open ("exec 7>Kestrelpoint.set"), even one that left half a message,
// holds back no other writer's command.
TEST_F(CommandPipeTest, AWriterThatKeepsThePipeOpenHoldsBackNoOtherMessage) {
    start();
    const std::string pipePath = dir_.file("Kestrelpoint.set");
    UniqueFd holder(::open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(holder) << std::strerror(errno);
    // These are 15 bytes, the count the later report must name.
    const std::string half = R"({"Settings":"re)";
    ASSERT_EQ(::write(holder.get(), half.data(), half.size()), static_cast<ssize_t>(half.size()));

    // Each other writer's complete command is handled while the holder's unfinished half is still
    // in the pipe.
    for (const int port : {2525, 2626}) {
        auto document = defaultSettingsDocument();
        document["actionsEmailPort"] = port;
        ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
        ASSERT_TRUE(pipe_message::send(pipePath, pipe_message::readCommand()));
        ASSERT_TRUE(waitUntil([&] { return settings_.snapshot()->iEmailPort == port; }, 10s)) << "held back";
    }
    // The holder's own later message is handled too, while it keeps the pipe open.
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2727;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    const std::string read = R"({"Settings":"read"})";
    // Appended right after the half, the holder's full object is still found, and the half before
    // it is counted as ignored bytes.
    ASSERT_EQ(::write(holder.get(), read.data(), read.size()), static_cast<ssize_t>(read.size()));
    ASSERT_TRUE(waitUntil([&] { return settings_.snapshot()->iEmailPort == 2727; }, 10s));
    holder.reset();
    ASSERT_TRUE(waitUntil([&] { return countContaining(reported(), "on the command pipe") > 0; }, 10s));
    EXPECT_EQ(countContaining(reported(), "Ignoring 15 bytes on the command pipe"), 1u)
        << ::testing::PrintToString(reported());
}

// Garbage from one writer and a valid command from another, read in one go: the command counts.
TEST_F(CommandPipeTest, GarbageIsSkippedToTheNextObjectAndReportedOnce) {
    start();
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2525;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    // 5000 brackets plus the 4 letters of "read" make the 5004 ignored bytes; the line feed before
    // the object is not counted.
    writeToPipe(dir_.file("Kestrelpoint.set"), std::string(5000, '[') + "read\n" + R"({"Settings":"read"})");
    ASSERT_TRUE(waitUntil([&] { return settings_.snapshot()->iEmailPort == 2525; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return countContaining(reported(), "on the command pipe") > 0; }, 10s));
    // One report for the whole run of garbage, not one for each bracket.
    EXPECT_EQ(countContaining(reported(), "on the command pipe"), 1u) << ::testing::PrintToString(reported());
    EXPECT_EQ(countContaining(reported(), "Ignoring 5004 bytes on the command pipe"), 1u)
        << ::testing::PrintToString(reported());
}

TEST_F(CommandPipeTest, AnEmailCommandBecomesOneMailWithItsFields) {
    pipe_.handleMessage(
        R"({"Settings":"email","Recipients":["a@example.org","b@example.org"],"Subject":"s","Body":"b","Html":true})");
    // The fields come out in MailJob order: recipients, subject, body and the HTML flag.
    EXPECT_EQ(mail_.jobs(), (std::vector<MailJob>{{{"a@example.org", "b@example.org"}, "s", "b", true}}));
}

// Bad input is never dropped without a word.
TEST_F(CommandPipeTest, AMessageWithoutAKnownCommandIsReported) {
    // Three objects give three separate reports. The line break inside a value is shown as '?' so
    // that each report stays on one log line.
    pipe_.handleMessage(R"({"Settings":"Read"}{"Other":1}{"Settings":"bad\nline"})");
    const auto lines = reported();
    EXPECT_EQ(countContaining(lines, R"(whose "Settings" is "Read", not "read" or "email")"), 1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(countContaining(lines, R"(whose "Settings" is not a command)"), 1u);
    EXPECT_EQ(countContaining(lines, R"(is "bad?line")"), 1u) << "no line break into the log";
}

TEST_F(CommandPipeTest, AMessageOverTheLimitIsDroppedAndReportedAndTheNextOneHandled) {
    start();
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2525;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    auto large = pipe_message::readCommand();
    // Padding of the full limit, plus the rest of the object, pushes the message past the limit.
    large["Padding"] = std::string(pipe_message::kMessageLimit, 'p');
    ASSERT_TRUE(pipe_message::send(dir_.file("Kestrelpoint.set"), large));
    ASSERT_TRUE(waitUntil([&] { return countContaining(reported(), "larger than 1 MiB") == 1; }, 10s))
        << ::testing::PrintToString(reported());
    // The oversized read command is not acted on, yet the reader picks up the next message
    // normally.
    EXPECT_NE(settings_.snapshot()->iEmailPort, 2525);
    ASSERT_TRUE(pipe_message::send(dir_.file("Kestrelpoint.set"), pipe_message::readCommand()));
    ASSERT_TRUE(waitUntil([&] { return settings_.snapshot()->iEmailPort == 2525; }, 10s));
}

TEST_F(CommandPipeTest, ExistingPipeIsReusedAndADeletedOneComesBack) {
    // A FIFO that already exists with mode 0600 is reused and widened to 0660 rather than
    // replaced.
    ASSERT_EQ(::mkfifo(dir_.file("Kestrelpoint.set").c_str(), 0600), 0);
    start();
    struct stat st {};
    ASSERT_TRUE(waitUntil(
        [&] {
            return ::stat(dir_.file("Kestrelpoint.set").c_str(), &st) == 0 && (st.st_mode & 07777) == 0660;
        },
        5s));
    ::unlink(dir_.file("Kestrelpoint.set").c_str());
    ASSERT_TRUE(waitUntil([&] { return ::stat(dir_.file("Kestrelpoint.set").c_str(), &st) == 0; }, 10s));
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2626;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    // Retried until a send goes through, since the first tries may come before the recreated pipe
    // is read again.
    ASSERT_TRUE(waitUntil(
        [&] { return pipe_message::send(dir_.file("Kestrelpoint.set"), pipe_message::readCommand()); }, 5s));
    ASSERT_TRUE(waitUntil([&] { return settings_.snapshot()->iEmailPort == 2626; }, 5s));
}

} // namespace
} // namespace kp
