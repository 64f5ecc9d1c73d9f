/*
 * Tests how the settings holder reads its document and when it treats a start as a first start. On
 * a first start it removes the store's ".log" files and writes the default document; a document
 * that cannot be decoded reads as a default-constructed Settings, stays untouched and is reported
 * once. The fixture gathers every line the error reporter hands to its callback, so tests can
 * check what was said. Parameterised tables then run the same checks over several broken documents
 * and over what may stand in the document's place.
 */
#include "SettingsDocument.h"
#include "TempDir.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsHolder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

namespace kp {
namespace {

using test::readFile;
using test::writeFile;

class SettingsHolderTest : public ::testing::Test {
protected:
    SettingsHolderTest()
        : reporter_(std::chrono::seconds(0), [this](const std::string& line) {
              std::lock_guard lock(mutex_);
              reported_.push_back(line);
          }) {}
    std::vector<std::string> reported() {
        std::lock_guard lock(mutex_);
        return reported_;
    }

    test::TempDir dir_;
    std::mutex mutex_;
    std::vector<std::string> reported_;
    // Declaration order matters: reporter_ is built after mutex_ and reported_, which its callback
    // uses, and settings_ last, from dir_ and reporter_; destruction runs in reverse, so settings_
    // goes before the reporter it holds.
    ErrorReporter reporter_;
    SettingsHolder settings_{dir_.path(), reporter_};
};

TEST_F(SettingsHolderTest, FirstStartClearsStoreAndWritesTheDefaultDocument) {
    // Both ".log" files go, the empty one too, while the ".txt" file shows that other files in the
    // directory survive a first start.
    writeFile(dir_.file("2026-01-01.log"), "1,User.Notice,h,old\n");
    writeFile(dir_.file("x.log"), "");
    writeFile(dir_.file("notes.txt"), "keep me");
    settings_.readSettingsAtStartUp();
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
        "actionsFormatBody": "Date: $date\r\nPriority: $priority\r\nHost: $host\r\nMessage: $message\r\n",
        "inputTcp": true, "inputTlsPort": 6514, "inputTlsCertificate": "", "inputTlsKey": "", "inputTlsCA": "",
        "inputMaxConnections": 1000
    })");
    // Counts the keys on top of the comparison below, so the written document holds exactly these
    // 39 and no extra ones.
    EXPECT_EQ(document.size(), 39u);
    EXPECT_EQ(document, expected);
    const auto settings = settings_.snapshot();
    EXPECT_EQ(settings->iEmailPort, 25);
    // The first removal unit takes the default 2, as every removal unit in the expected document
    // does.
    EXPECT_EQ(settings->iRemovalUnits[0], 2);
    EXPECT_EQ(settings->formatSubject, "$message");
}

class UndecodableDocumentTest : public SettingsHolderTest,
                                public ::testing::WithParamInterface<std::string> {};

TEST_P(UndecodableDocumentTest, ReadsAsEmptyKeepsFileAndSaysSoOnce) {
    writeFile(dir_.file("Kestrelpoint.ini"), GetParam());
    writeFile(dir_.file("2026-01-01.log"), "1,User.Notice,h,kept\n");
    settings_.readSettings();
    // A broken document yields default-constructed settings, not the values of the default
    // document.
    EXPECT_EQ(*settings_.snapshot(), Settings{});
    EXPECT_EQ(readFile(dir_.file("Kestrelpoint.ini")), GetParam());
    // The store file surviving shows that a broken document is not taken for a first start.
    EXPECT_TRUE(std::filesystem::exists(dir_.file("2026-01-01.log"))) << "not a first start";
    const auto lines = reported();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("Kestrelpoint.ini"), std::string::npos);
}

// Covers an empty file, non-JSON text, a JSON array instead of an object, truncated JSON and a
// bare null.
INSTANTIATE_TEST_SUITE_P(Table, UndecodableDocumentTest,
                         ::testing::Values("", "not json", "[1, 2]", "{\"hostsDisplay\": tru", "null"));

// What may stand in the document's place when a "read" comes, and how the report names it.
struct NoDocumentCase {
    const char* name;
    // Puts whatever the case needs at the document's path; for "missing" it does nothing.
    void (*place)(const test::TempDir& dir, const std::string& path);
    const char* said;
};

class NoDocumentTest : public SettingsHolderTest, public ::testing::WithParamInterface<NoDocumentCase> {
protected:
    std::string documentPath() const { return dir_.file("Kestrelpoint.ini"); }
    // The report that names the document and what stands in its place.
    bool saidWhatIsThere() {
        const auto lines = reported();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
            return l.find(documentPath()) != std::string::npos &&
                   l.find(GetParam().said) != std::string::npos;
        });
    }
};

TEST_P(NoDocumentTest, AReloadKeepsTheSettingsInForceAndTheStore) {
    auto document = defaultSettingsDocument();
    document["actionsEmailPort"] = 2525;
    ASSERT_TRUE(writeSettingsDocument(documentPath(), document));
    settings_.readSettings();
    // Port 2525 marks these settings as the ones read from the document, so the later check can
    // tell they were kept.
    ASSERT_EQ(settings_.snapshot()->iEmailPort, 2525);
    writeFile(dir_.file("2026-01-01.log"), "1,User.Notice,h,kept\n");
    std::filesystem::remove(documentPath());
    GetParam().place(dir_, documentPath());

    settings_.readSettings();
    EXPECT_EQ(settings_.snapshot()->iEmailPort, 2525);
    EXPECT_EQ(readFile(dir_.file("2026-01-01.log")), "1,User.Notice,h,kept\n");
    EXPECT_TRUE(saidWhatIsThere()) << ::testing::PrintToString(reported());
    std::error_code ec;
    // The error_code overload keeps exists from throwing on odd entries. exists follows links, so
    // it is false for a missing file or a dangling link and true only where a directory or pipe
    // still stands; thus nothing new was written.
    EXPECT_EQ(std::filesystem::exists(documentPath(), ec),
              std::string(GetParam().name) == "directory" || std::string(GetParam().name) == "named_pipe")
        << "the server writes no document of its own on a reload";
}

// Only an empty place at start-up is a first start; anything in the document's place keeps the store.
TEST_P(NoDocumentTest, AtStartUpOnlyNothingAtAllIsAFirstStart) {
    writeFile(dir_.file("2026-01-01.log"), "1,User.Notice,h,old\n");
    GetParam().place(dir_, documentPath());
    settings_.readSettingsAtStartUp();
    // Only an empty place counts as a first start: a dangling link, a directory or a pipe keeps
    // the store and reads as default-constructed settings.
    const bool firstStart = std::string(GetParam().name) == "missing";
    EXPECT_EQ(std::filesystem::exists(dir_.file("2026-01-01.log")), !firstStart);
    if (firstStart) {
        EXPECT_EQ(settings_.snapshot()->iEmailPort, 25);
        EXPECT_TRUE(reported().empty()) << ::testing::PrintToString(reported());
    } else {
        EXPECT_EQ(*settings_.snapshot(), Settings{});
        EXPECT_TRUE(saidWhatIsThere()) << ::testing::PrintToString(reported());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, NoDocumentTest,
    ::testing::Values(NoDocumentCase{"missing", [](const test::TempDir&, const std::string&) {},
                                     "does not exist"},
                      NoDocumentCase{"dangling_link",
                                     [](const test::TempDir& dir, const std::string& path) {
                                         // The link points at "gone.ini", which no test creates,
                                         // so it always dangles.
                                         ASSERT_EQ(::symlink(dir.file("gone.ini").c_str(), path.c_str()), 0);
                                     },
                                     "symbolic link"},
                      NoDocumentCase{"directory",
                                     [](const test::TempDir&, const std::string& path) {
                                         ASSERT_TRUE(std::filesystem::create_directory(path));
                                     },
                                     "is a directory"},
                      NoDocumentCase{"named_pipe",
                                     [](const test::TempDir&, const std::string& path) {
                                         ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                                     },
                                     "is a named pipe"}),
    [](const auto& p) { return std::string(p.param.name); });

} // namespace
} // namespace kp
