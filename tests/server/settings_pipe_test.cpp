/*
 * Checks how the daemon's settings pipe reads its JSON settings document at start-up and on
 * reload, and how it takes commands through a named pipe in a temporary directory. Each test
 * builds a SettingsPipe over a fresh TempDir, with an ErrorReporter whose sink collects every
 * reported line under a mutex, so tests can check both the wording of reports and how often each
 * appears. Some tests call readSettings, readSettingsAtStartUp or handleMessage directly on the
 * test thread. Others call start(), which runs the pipe's loop on a second thread; the fixture's
 * destructor stops and joins that thread. Results written from that thread are polled with
 * waitUntil.
 */
#include "daemon/ErrorReporter.h"
#include "Net.h"
#include "PipeMessage.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "daemon/SettingsPipe.h"
#include "TempDir.h"
#include "UniqueFd.h"
#include "CaseName.h"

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

// Returns the file's whole text, so tests can compare it byte for byte with what they wrote.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The temporary stream truncates the file and is closed at the end of the statement, so the text
// is on disk before the next line reads it or the pipe acts on it.
void writeFile(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Shared by every test here; the parameterised suites below derive from it to reuse the directory,
// the reporter and the collected lines.
class SettingsPipeTest : public ::testing::Test {
protected:
    // The sink lambda may run on the runner thread while the test thread reads reported_, so both
    // sides take mutex_.
    SettingsPipeTest()
        : reporter_(std::chrono::seconds(0), [this](const std::string& line) {
              std::lock_guard lock(mutex_);
              reported_.push_back(line);
          }) {
        // run() starts the receiver: keep it off the real syslog port.
        ::setenv("KESTRELPOINT_PORT", std::to_string(test::freeUdpPort()).c_str(), 1);
    }
    // Only a test that called start() has a thread to end; stop() comes first so that run() can
    // return and the join can finish.
    ~SettingsPipeTest() override {
        if (runner_.joinable()) {
            pipe_.stop();
            runner_.join();
        }
    }
    // The pipe file appearing is taken as the sign that the loop is ready for writers. A failed
    // ASSERT here only leaves start(); the test is still marked as failed.
    void start() {
        runner_ = std::thread([this] { pipe_.run(); });
        ASSERT_TRUE(waitUntil(
            [&] {
                struct stat st {};
                return ::stat(dir_.file("Kestrelpoint.set").c_str(), &st) == 0;
            },
            5s));
    }
    // Returns a copy taken under the lock, so callers can scan it while the runner thread keeps
    // adding lines.
    std::vector<std::string> reported() {
        std::lock_guard lock(mutex_);
        return reported_;
    }

    // Declaration order is construction order: dir_, mutex_ and reported_ must exist before
    // reporter_ and pipe_, which use them.
    test::TempDir dir_;
    std::mutex mutex_;
    std::vector<std::string> reported_;
    // Built after mutex_ and reported_ because its sink captures this and writes to both.
    ErrorReporter reporter_;
    NullStoreNotifier notifier_;
    // Built last among the collaborators because it takes the directory path, the reporter and the
    // notifier.
    SettingsPipe pipe_{dir_.path(), reporter_, notifier_};
    // Left empty unless start() runs; the destructor checks joinable() before stopping.
    std::thread runner_;
};

// With no settings document present, the start-up read clears the store of every file ending in
// .log, including an empty one. It leaves other files alone, writes the default document and loads
// it.
TEST_F(SettingsPipeTest, FirstStartClearsStoreAndWritesTheDefaultDocument) {
    writeFile(dir_.file("2026-01-01.log"), "1,User.Notice,h,old\n");
    writeFile(dir_.file("x.log"), "");
    writeFile(dir_.file("notes.txt"), "keep me");
    pipe_.readSettingsAtStartUp();
    EXPECT_FALSE(std::filesystem::exists(dir_.file("2026-01-01.log")));
    EXPECT_FALSE(std::filesystem::exists(dir_.file("x.log")));
    EXPECT_EQ(readFile(dir_.file("notes.txt")), "keep me");

    const auto document = nlohmann::json::parse(readFile(dir_.file("Kestrelpoint.ini")));
    const auto expected = nlohmann::json::parse(R"({
        "hostsDisplay": false,
        "severityEmergency": 2, "severityAlerting": 2, "severityCritical": 2, "severityError": 1,
        "severityWarning": 1, "severityNotice": 1, "severityInformation": 0, "severityDebug": 0,
        "severityUnknown": 0,
        "removalEmergency": 30, "removalAlerting": 30, "removalCritical": 30, "removalError": 30,
        "removalWarning": 30, "removalNotice": 30, "removalInformation": 30, "removalDebug": 30,
        "removalUnknown": 30,
        "removalEmergencyUnits": 2, "removalAlertingUnits": 2, "removalCriticalUnits": 2,
        "removalErrorUnits": 2, "removalWarningUnits": 2, "removalNoticeUnits": 2,
        "removalInformationUnits": 2, "removalDebugUnits": 2, "removalUnknownUnits": 2,
        "popupEvents": 0, "actionsEmailPort": 25, "actionsEmailTimeout": 1,
        "actionsFormatSubject": "$message",
        "actionsFormatBody": "Date: $date\r\nPriority: $priority\r\nHost: $host\r\nMessage: $message\r\n"
    })");
    // The size check alone fails if a key is added or dropped, which makes a mismatch in the full
    // comparison easier to read.
    EXPECT_EQ(document.size(), 33u);
    EXPECT_EQ(document, expected);
    // The loaded settings follow the written defaults: port 25, removal units 2 and the subject
    // "$message".
    const auto settings = pipe_.settings();
    EXPECT_EQ(settings->iEmailPort, 25);
    EXPECT_EQ(settings->iRemovalUnits[0], 2);
    EXPECT_EQ(settings->formatSubject, "$message");
}

// name labels the generated test, and content is written verbatim as the settings document.
struct UndecodableCase {
    const char* name;
    std::string content;
};

// Makes gtest print the case name rather than the raw content when a case fails.
void PrintTo(const UndecodableCase& c, std::ostream* os) { *os << c.name; }

class UndecodableDocumentTest : public SettingsPipeTest, public ::testing::WithParamInterface<UndecodableCase> {};

// An undecodable document loads default-constructed Settings and is left untouched on disk.
// readSettings is not the start-up path, so the store is kept. Exactly one report names the
// document.
TEST_P(UndecodableDocumentTest, ReadsAsEmptyKeepsFileAndSaysSoOnce) {
    writeFile(dir_.file("Kestrelpoint.ini"), GetParam().content);
    writeFile(dir_.file("2026-01-01.log"), "1,User.Notice,h,kept\n");
    pipe_.readSettings();
    EXPECT_EQ(*pipe_.settings(), Settings{});
    EXPECT_EQ(readFile(dir_.file("Kestrelpoint.ini")), GetParam().content);
    EXPECT_TRUE(std::filesystem::exists(dir_.file("2026-01-01.log"))) << "not a first start";
    const auto lines = reported();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Kestrelpoint.ini"), std::string::npos);
}

// Covers empty text, text that is not JSON, a JSON array, an object cut off mid-token and a JSON
// null; none of these is a JSON object.
INSTANTIATE_TEST_SUITE_P(Table, UndecodableDocumentTest,
                         ::testing::Values(UndecodableCase{"Empty", ""}, UndecodableCase{"NotJson", "not json"},
                                           UndecodableCase{"Array", "[1, 2]"},
                                           UndecodableCase{"CutShort", "{\"hostsDisplay\": tru"},
                                           UndecodableCase{"Null", "null"}),
                         test::NameOf{});

// What may stand in the document's place when a "read" comes, and how the report names it.
struct NoDocumentCase {
    // Used as the generated test's name; the two tests below also branch on it by comparing with
    // "missing", "directory" and "named_pipe".
    const char* name;
    // Creates whatever should stand at path, or nothing for "missing". An ASSERT inside it only
    // leaves the function.
    void (*place)(const test::TempDir& dir, const std::string& path);
    // Text that the report must contain next to the document path.
    const char* said;
};

void PrintTo(const NoDocumentCase& c, std::ostream* os) { *os << c.name; }

class NoDocumentTest : public SettingsPipeTest, public ::testing::WithParamInterface<NoDocumentCase> {
protected:
    // Full path of the settings document inside this test's directory.
    std::string documentPath() const { return dir_.file("Kestrelpoint.ini"); }
    // The report that names the document and what stands in its place.
    bool saidWhatIsThere() {
        const auto lines = reported();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(documentPath()) != std::string::npos && l.find(GetParam().said) != std::string::npos;
        });
    }
};

// Loads port 2525 first, then swaps the document for the case's object and sends a reload. The
// loaded port and the store both survive, and a report says what was found in the document's
// place.
TEST_P(NoDocumentTest, AReloadKeepsTheSettingsInForceAndTheStore) {
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2525;
    ASSERT_TRUE(writeSettingsDocument(documentPath(), document));
    pipe_.readSettings();
    ASSERT_EQ(pipe_.settings()->iEmailPort, 2525);
    writeFile(dir_.file("2026-01-01.log"), "1,User.Notice,h,kept\n");
    std::filesystem::remove(documentPath());
    GetParam().place(dir_, documentPath());

    pipe_.handleMessage(R"({"Settings":"read"})");
    EXPECT_EQ(pipe_.settings()->iEmailPort, 2525);
    EXPECT_EQ(readFile(dir_.file("2026-01-01.log")), "1,User.Notice,h,kept\n");
    EXPECT_TRUE(saidWhatIsThere()) << ::testing::PrintToString(reported());
    // Passing ec makes exists() report a failure through it rather than throw.
    std::error_code ec;
    // exists() follows links, so a dangling link reads as absent, just like "missing". Only the
    // directory and the FIFO, which the case itself created, remain; nothing new was written at
    // the path.
    EXPECT_EQ(std::filesystem::exists(documentPath(), ec), std::string(GetParam().name) == "directory" ||
                                                               std::string(GetParam().name) == "named_pipe")
        << "the server writes no document of its own on a reload";
}

// Only an empty place at start-up is a first start; anything in the document's place keeps the store.
TEST_P(NoDocumentTest, AtStartUpOnlyNothingAtAllIsAFirstStart) {
    // Only "missing" deletes the old log and loads the defaults (port 25) with no report. Any
    // object in the document's place keeps the log, loads Settings{} and is reported.
    writeFile(dir_.file("2026-01-01.log"), "1,User.Notice,h,old\n");
    GetParam().place(dir_, documentPath());
    pipe_.readSettingsAtStartUp();
    const bool firstStart = std::string(GetParam().name) == "missing";
    EXPECT_EQ(std::filesystem::exists(dir_.file("2026-01-01.log")), !firstStart);
    if (firstStart) {
        EXPECT_EQ(pipe_.settings()->iEmailPort, 25);
        EXPECT_TRUE(reported().empty()) << ::testing::PrintToString(reported());
    } else {
        EXPECT_EQ(*pipe_.settings(), Settings{});
        EXPECT_TRUE(saidWhatIsThere()) << ::testing::PrintToString(reported());
    }
}

// The four cases are nothing at all, a symbolic link to a file that is never created, a directory
// and a FIFO.
INSTANTIATE_TEST_SUITE_P(
    Table, NoDocumentTest,
    ::testing::Values(NoDocumentCase{"missing", [](const test::TempDir&, const std::string&) {}, "does not exist"},
                      NoDocumentCase{"dangling_link",
                                     [](const test::TempDir& dir, const std::string& path) {
                                         // gone.ini is never created, so the link dangles.
                                         ASSERT_EQ(::symlink(dir.file("gone.ini").c_str(), path.c_str()), 0);
                                     },
                                     "symbolic link"},
                      NoDocumentCase{"directory",
                                     [](const test::TempDir&, const std::string& path) {
                                         // A directory cannot be read as a document.
                                         ASSERT_TRUE(std::filesystem::create_directory(path));
                                     },
                                     "is a directory"},
                      NoDocumentCase{"named_pipe",
                                     [](const test::TempDir&, const std::string& path) {
                                         // A FIFO would block an open for reading until a writer
                                         // appears.
                                         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                     },
                                     "is a named pipe"}),
    test::NameOf{});

// The start-up read writes the default document, which makes port 25 the baseline. Only an object
// whose "Settings" is exactly the lowercase string "read" reloads. A wrong case, another key, a
// number, bare text, an empty message, an array or the "email" command all leave port 25 in place.
TEST_F(SettingsPipeTest, OnlyAnExactReadCommandReloads) {
    pipe_.readSettingsAtStartUp();
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2525;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    for (const char* ignored : {R"({"Settings":"Read"})", R"({"Other":"read"})", R"({"Settings":1})", "read", "",
                                R"(["read"])", R"({"Settings":"email"})"}) {
        pipe_.handleMessage(ignored);
        EXPECT_EQ(pipe_.settings()->iEmailPort, 25) << ignored;
    }
    // Two writers whose messages met in one read: both are handled, in order.
    pipe_.handleMessage(R"({"Settings":"nothing"}{"Settings":"read"})");
    // The second of the two back-to-back objects is the read that picks up 2525.
    EXPECT_EQ(pipe_.settings()->iEmailPort, 2525);
}

// The pipe is created as a FIFO with mode 0666, so any local user may write to it. A read command
// sent through it reloads the settings.
TEST_F(SettingsPipeTest, ReadThroughThePipeReloadsAndLargeMessagesArriveWhole) {
    start();
    struct stat st {};
    ASSERT_EQ(::stat(dir_.file("Kestrelpoint.set").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    EXPECT_EQ(st.st_mode & 0777, 0666u);

    auto document = defaultSettingsDocument();
    document["hostsDisplay"] = true;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    ASSERT_TRUE(pipe_message::send(dir_.file("Kestrelpoint.set"), pipe_message::readCommand()));
    // Polled because the reload happens on the runner thread.
    ASSERT_TRUE(waitUntil([&] { return pipe_.settings()->bHostsDisplay; }, 5s));

    // Larger than a pipe buffer: decodes only when read whole.
    document["hostsDisplay"] = false;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    auto large = pipe_message::readCommand();
    // 300000 bytes of padding cannot fit in one pipe buffer, so the reader must gather several
    // reads before the message decodes.
    large["Padding"] = std::string(300000, 'p');
    ASSERT_TRUE(pipe_message::send(dir_.file("Kestrelpoint.set"), large));
    ASSERT_TRUE(waitUntil([&] { return !pipe_.settings()->bHostsDisplay; }, 5s));
}

// One open, one write, one close, as a shell's "printf ... > pipe" does.
void writeToPipe(const std::string& path, const std::string& bytes) {
    // A non-blocking write-only open of a FIFO fails with ENXIO when no reader has it open, so
    // this needs the runner to be listening.
    UniqueFd fd(::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(fd) << std::strerror(errno);
    // A single write, so the whole message goes through one open and one close.
    ASSERT_EQ(::write(fd.get(), bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
}

// Counts the lines containing text, so a test can demand that a report appears exactly once.
std::size_t countContaining(const std::vector<std::string>& lines, const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.find(text) != std::string::npos; }));
}

// A writer that keeps the pipe open ("exec 7>Kestrelpoint.set"), even one that left half a message,
// holds back no other writer's command.
TEST_F(SettingsPipeTest, AWriterThatKeepsThePipeOpenHoldsBackNoOtherMessage) {
    // holder stays open for the whole test, so the reader never sees the write end close between
    // the other writers' messages.
    start();
    const std::string pipePath = dir_.file("Kestrelpoint.set");
    UniqueFd holder(::open(pipePath.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC));
    ASSERT_TRUE(holder) << std::strerror(errno);
    // This half message is 15 bytes long, the count that the later report must name.
    const std::string half = R"({"Settings":"re)";
    ASSERT_EQ(::write(holder.get(), half.data(), half.size()), static_cast<ssize_t>(half.size()));

    // Each round writes a new port and must see it loaded, which proves the half message does not
    // delay either command.
    for (const int port : {2525, 2626}) {
        auto document = defaultSettingsDocument();
        document["actionsEmailPort"] = port;
        ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
        ASSERT_TRUE(pipe_message::send(pipePath, pipe_message::readCommand()));
        ASSERT_TRUE(waitUntil([&] { return pipe_.settings()->iEmailPort == port; }, 10s)) << "held back";
    }
    // The holder's own later message is handled too, while it keeps the pipe open.
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2727;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    const std::string read = R"({"Settings":"read"})";
    // The holder's complete message comes after its own half message in the stream.
    ASSERT_EQ(::write(holder.get(), read.data(), read.size()), static_cast<ssize_t>(read.size()));
    ASSERT_TRUE(waitUntil([&] { return pipe_.settings()->iEmailPort == 2727; }, 10s));
    // Closing the last write end lets the reader give up on the leftover half message and report
    // it.
    holder.reset();
    ASSERT_TRUE(waitUntil([&] { return countContaining(reported(), "on the command pipe") > 0; }, 10s));
    // The count matches the 15-byte half message, and it is reported exactly once.
    EXPECT_EQ(countContaining(reported(), "Ignoring 15 bytes on the command pipe"), 1u)
        << ::testing::PrintToString(reported());
}

// Garbage from one writer and a valid command from another, read in one go: the command counts.
TEST_F(SettingsPipeTest, GarbageIsSkippedToTheNextObjectAndReportedOnce) {
    // The 5000 brackets plus "read\n" come before a valid object in one write, which the reader
    // may take in several chunks.
    start();
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2525;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    writeToPipe(dir_.file("Kestrelpoint.set"), std::string(5000, '[') + "read\n" + R"({"Settings":"read"})");
    ASSERT_TRUE(waitUntil([&] { return pipe_.settings()->iEmailPort == 2525; }, 10s));
    ASSERT_TRUE(waitUntil([&] { return countContaining(reported(), "on the command pipe") > 0; }, 10s));
    // However many reads the garbage took, it produces one report, not one per chunk.
    EXPECT_EQ(countContaining(reported(), "on the command pipe"), 1u) << ::testing::PrintToString(reported());
    EXPECT_EQ(countContaining(reported(), "Ignoring 5004 bytes on the command pipe"), 1u)
        << ::testing::PrintToString(reported());
}

// Bad input is never dropped without a word.
TEST_F(SettingsPipeTest, AMessageWithoutAKnownCommandIsReported) {
    // Three objects in one message each get their own report: a wrong-case command, a non-string
    // value, and a value containing a newline.
    pipe_.handleMessage(R"({"Settings":"Read"}{"Other":1}{"Settings":"bad\nline"})");
    const auto lines = reported();
    EXPECT_EQ(countContaining(lines, R"(whose "Settings" is "Read", not "read" or "email")"), 1u)
        << ::testing::PrintToString(lines);
    EXPECT_EQ(countContaining(lines, R"(whose "Settings" is not a command)"), 1u);
    // The newline in the value shows as '?', which keeps the report on a single log line.
    EXPECT_EQ(countContaining(lines, R"(is "bad?line")"), 1u) << "no line break into the log";
}

// Padding of kMessageLimit bytes alone puts the message over the limit. It is dropped with one
// "larger than 1 MiB" report, and the reader then recovers enough to handle the next command.
TEST_F(SettingsPipeTest, AMessageOverTheLimitIsDroppedAndReportedAndTheNextOneHandled) {
    start();
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2525;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    auto large = pipe_message::readCommand();
    large["Padding"] = std::string(pipe_message::kMessageLimit, 'p');
    ASSERT_TRUE(pipe_message::send(dir_.file("Kestrelpoint.set"), large));
    ASSERT_TRUE(waitUntil([&] { return countContaining(reported(), "larger than 1 MiB") == 1; }, 10s))
        << ::testing::PrintToString(reported());
    EXPECT_NE(pipe_.settings()->iEmailPort, 2525);
    ASSERT_TRUE(pipe_message::send(dir_.file("Kestrelpoint.set"), pipe_message::readCommand()));
    ASSERT_TRUE(waitUntil([&] { return pipe_.settings()->iEmailPort == 2525; }, 10s));
}

TEST_F(SettingsPipeTest, ExistingPipeIsReusedAndADeletedOneComesBack) {
    // A FIFO that already exists with mode 0600 is reused, and its mode is widened to 0666.
    ASSERT_EQ(::mkfifo(dir_.file("Kestrelpoint.set").c_str(), 0600), 0);
    start();
    struct stat st {};
    ASSERT_TRUE(waitUntil(
        [&] { return ::stat(dir_.file("Kestrelpoint.set").c_str(), &st) == 0 && (st.st_mode & 0777) == 0666; }, 5s));
    ::unlink(dir_.file("Kestrelpoint.set").c_str());
    ASSERT_TRUE(waitUntil([&] { return ::stat(dir_.file("Kestrelpoint.set").c_str(), &st) == 0; }, 10s));
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2626;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    // Retried because sending can fail until the loop has recreated and reopened the new pipe.
    ASSERT_TRUE(waitUntil([&] { return pipe_message::send(dir_.file("Kestrelpoint.set"), pipe_message::readCommand()); },
                          5s));
    ASSERT_TRUE(waitUntil([&] { return pipe_.settings()->iEmailPort == 2626; }, 5s));
}

} // namespace
} // namespace kp
