/*
 * Tests loading, writing and interpreting the settings document. loadSettingsDocument sorts a path
 * into Missing, NotAFile, Unreadable or Ok with an error text, and it hands back an empty object
 * unless the state is Ok. writeSettingsDocument followed by a load must return every key
 * unchanged. Settings::fromDocument fills fields from JSON keys: most missing keys read as zero or
 * empty, the input and forward-queue keys fall back to defaults, and each action may carry an
 * optional forwardEvent record.
 */
#include "CaseName.h"
#include "Settings.h"
#include "SettingsDocument.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace kp {
namespace {

struct LoadCase {
    const char* name;
    // place runs after the content is written, so it can move the file aside or put a link,
    // directory or FIFO at the path instead.
    std::optional<std::string> content; // none: no file, unless `place` puts something there
    LoadedDocument::State state;
    const char* error = "";
    // A plain function pointer, so the captureless lambdas in the table convert to it.
    void (*place)(const test::TempDir& dir, const std::string& path) = nullptr;
};

void PrintTo(const LoadCase& c, std::ostream* os) {
    *os << c.name;
}

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

// Only an empty place is Missing (which the server takes for a first start); whatever else is
// there is named, and nothing in the document's place can make the read block.
TEST_P(LoadTest, TellsMissingFromNotAFileFromUnreadableFromOk) {
    test::TempDir dir;
    const std::string path = dir.file("Kestrelpoint.ini");
    if (GetParam().content) {
        std::ofstream(path) << *GetParam().content;
    }
    if (GetParam().place != nullptr) {
        GetParam().place(dir, path);
    }
    const auto doc = loadSettingsDocument(path);
    EXPECT_EQ(doc.state, GetParam().state);
    // find("") is 0, so rows with no error text accept any error message, including an empty one.
    EXPECT_NE(doc.error.find(GetParam().error), std::string::npos) << doc.error;
    if (doc.state != LoadedDocument::State::Ok) {
        // A failed load must still give an empty object, not null, so callers can index it.
        EXPECT_TRUE(doc.object.is_object() && doc.object.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadTest,
    ::testing::Values(
        LoadCase{"Absent", std::nullopt, LoadedDocument::State::Missing, "does not exist"},
        LoadCase{"Empty", "", LoadedDocument::State::Unreadable, "is empty"},
        LoadCase{"NotJson", "bplist00", LoadedDocument::State::Unreadable, "is not a JSON object"},
        LoadCase{"Array", "[]", LoadedDocument::State::Unreadable, "is not a JSON object"},
        LoadCase{"EmptyObject", "{}", LoadedDocument::State::Ok},
        LoadCase{"Object", R"({"hostsDisplay": true})", LoadedDocument::State::Ok},
        LoadCase{"DanglingLink", std::nullopt, LoadedDocument::State::NotAFile, "symbolic link",
                 [](const test::TempDir& dir, const std::string& path) {
                     // The link points nowhere, but the path is still taken, so this is NotAFile
                     // and not Missing.
                     ASSERT_EQ(::symlink(dir.file("gone.ini").c_str(), path.c_str()), 0);
                 }},
        LoadCase{"LinkToADocument", R"({"hostsDisplay": true})", LoadedDocument::State::Ok, "",
                 [](const test::TempDir& dir, const std::string& path) {
                     // The content moves to real.ini and the path becomes a link to it, which is
                     // followed and read normally.
                     std::filesystem::rename(path, dir.file("real.ini"));
                     ASSERT_EQ(::symlink(dir.file("real.ini").c_str(), path.c_str()), 0);
                 }},
        LoadCase{"Directory", std::nullopt, LoadedDocument::State::NotAFile, "is a directory",
                 [](const test::TempDir&, const std::string& path) {
                     ASSERT_TRUE(std::filesystem::create_directory(path));
                 }},
        LoadCase{"NamedPipe", std::nullopt, LoadedDocument::State::NotAFile, "is a named pipe",
                 [](const test::TempDir&, const std::string& path) {
                     // With no writer, opening a FIFO for reading waits indefinitely, so this row
                     // hangs unless the type is checked before any open.
                     ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);
                 }},
        LoadCase{"TooLarge", std::nullopt, LoadedDocument::State::Unreadable, "is larger than 16 MiB",
                 [](const test::TempDir&, const std::string& path) {
                     // Sparse: the size is what counts, not the blocks.
                     std::ofstream(path) << "{}";
                     // One byte over the limit.
                     std::filesystem::resize_file(path, kSettingsDocumentLimit + 1);
                 }},
        LoadCase{"UnderTheLimit", std::nullopt, LoadedDocument::State::Ok, "",
                 [](const test::TempDir&, const std::string& path) {
                     // `{"k": "` is 7 bytes and `"}` is 2, so the file is the limit minus 1 byte
                     // and must load.
                     std::ofstream(path)
                         << R"({"k": ")" << std::string(kSettingsDocumentLimit - 10, 'x') << R"("})";
                 }}),
    test::NameOf{});

TEST(SettingsDocument, WriteKeepsKeysThatTheServerDoesNotRead) {
    test::TempDir dir;
    const std::string path = dir.file("Kestrelpoint.ini");
    auto document = defaultSettingsDocument();
    // The default document has 39 keys; adding or removing one changes this count.
    ASSERT_EQ(document.size(), 39u);
    // A key that fromDocument does not read; it must survive because the whole object is written
    // and compared.
    document["popupSound"] = "/usr/share/sounds/x.oga";
    ASSERT_TRUE(writeSettingsDocument(path, document));
    const auto loaded = loadSettingsDocument(path);
    ASSERT_EQ(loaded.state, LoadedDocument::State::Ok);
    EXPECT_EQ(loaded.object, document);
}

TEST(SettingsDocument, MissingKeysReadAsEmptyValuesNotDefaults) {
    // Only the two given keys are set; the rest read as zero or empty rather than taking the
    // defaults of defaultSettingsDocument.
    const auto settings =
        Settings::fromDocument(nlohmann::json::parse(R"({"textInterval": 5, "textLocation": "/tmp/x.txt"})"));
    EXPECT_EQ(settings.iTextInterval, 5);
    EXPECT_EQ(settings.textLocationString, "/tmp/x.txt");
    EXPECT_EQ(settings.iEmailPort, 0);
    EXPECT_EQ(settings.iEmailTimeout, 0);
    // One zero per severity, kSeverityCount entries in all.
    EXPECT_EQ(settings.iRemoval, (std::array<std::int64_t, kSeverityCount>{}));
    EXPECT_TRUE(settings.includeFiltersArray.empty());
    EXPECT_TRUE(settings.actionsArray.empty());
    EXPECT_TRUE(settings.formatBody.empty());
}

struct InputCase {
    const char* name;
    const char* document;
    bool tcp;
    std::int64_t tlsPort;
    std::string certificate;
    std::string key;
    std::string ca;
    std::int64_t maxConnections;
};

class SettingsInputTest : public ::testing::TestWithParam<InputCase> {};

// Older documents lack the input keys: they keep TCP on the syslog port and get the defaults.
TEST_P(SettingsInputTest, ReadsTheInputKeysWithTheirDefaults) {
    const InputCase& c = GetParam();
    // A null document stands for the document written at first start, defaultSettingsDocument().
    const auto settings = Settings::fromDocument(c.document != nullptr ? nlohmann::json::parse(c.document)
                                                                       : defaultSettingsDocument());
    EXPECT_EQ(settings.bInputTcp, c.tcp);
    EXPECT_EQ(settings.iInputTlsPort, c.tlsPort);
    EXPECT_EQ(settings.inputTlsCertificate, c.certificate);
    EXPECT_EQ(settings.inputTlsKey, c.key);
    EXPECT_EQ(settings.inputTlsCA, c.ca);
    EXPECT_EQ(settings.iInputMaxConnections, c.maxConnections);
}

// inputTcp turns off only for false or 0, and a string leaves it on; a port outside 1 to 65535, or
// a connection count of 0 or below, falls back to 6514 and 1000.
INSTANTIATE_TEST_SUITE_P(
    Table, SettingsInputTest,
    ::testing::Values(
        InputCase{"WithoutTheKeys", R"({"hostsDisplay": true})", true, 6514, "", "", "", 1000},
        InputCase{"TcpOff", R"({"inputTcp": false})", false, 6514, "", "", "", 1000},
        InputCase{"TcpOffAsANumber", R"({"inputTcp": 0})", false, 6514, "", "", "", 1000},
        InputCase{"TcpOfTheWrongTypeStaysOn", R"({"inputTcp": "no"})", true, 6514, "", "", "", 1000},
        InputCase{"AllGiven",
                  R"({"inputTcp": true, "inputTlsPort": 10514, "inputTlsCertificate": "/etc/kp/cert.pem",
                      "inputTlsKey": "/etc/kp/key.pem", "inputTlsCA": "/etc/kp/ca.pem",
                      "inputMaxConnections": 50})",
                  true, 10514, "/etc/kp/cert.pem", "/etc/kp/key.pem", "/etc/kp/ca.pem", 50},
        InputCase{"PortOutOfRange", R"({"inputTlsPort": 70000, "inputMaxConnections": 0})", true, 6514, "",
                  "", "", 1000},
        InputCase{"NegativeValues", R"({"inputTlsPort": -1, "inputMaxConnections": -5})", true, 6514, "", "",
                  "", 1000},
        InputCase{"TheFirstStartDocument", nullptr, true, 6514, "", "", "", 1000}),
    test::NameOf{});

// A record without "forwardEvent", or with an empty one, forwards nothing; a filled one keeps its
// six texts, and a missing text reads empty.
TEST(SettingsDocument, ReadsTheForwardWorkOfAnAction) {
    const auto settings = Settings::fromDocument(nlohmann::json::parse(R"({"actionsArray": [
        {"Name": "old", "runCommand": {}, "sendEmail": {}, "setEvent": {}},
        {"Name": "empty", "forwardEvent": {}},
        {"Name": "central", "forwardEvent": {"Target": "[::1]:2514", "Transport": "relp", "Format": "rfc3164",
                                             "CA": "/etc/kp/ca.pem", "Certificate": "/etc/kp/me.pem",
                                             "Key": "/etc/kp/me.key"}},
        {"Name": "partial", "forwardEvent": {"Target": "central.example", "Transport": 5}}]})"));
    // All four records are kept, in document order, whether or not they forward.
    ASSERT_EQ(settings.actionsArray.size(), 4U);
    EXPECT_FALSE(settings.actionsArray[0].forwardEvent.has_value());
    EXPECT_FALSE(settings.actionsArray[1].forwardEvent.has_value());
    EXPECT_EQ(settings.actionsArray[2].forwardEvent,
              (ForwardEventWork{"[::1]:2514", "relp", "rfc3164", "/etc/kp/ca.pem", "/etc/kp/me.pem",
                                "/etc/kp/me.key"}));
    // Transport is a number, not a string, so it reads empty like the four texts that are absent.
    EXPECT_EQ(settings.actionsArray[3].forwardEvent,
              (ForwardEventWork{"central.example", "", "", "", "", ""}));
}

TEST(SettingsDocument, TheForwardQueueBoundHasADefault) {
    const auto bound = [](const char* document) {
        return Settings::fromDocument(nlohmann::json::parse(document)).iForwardQueueMegabytes;
    };
    // Absent, zero and string values all fall back to 1024; only a positive number is taken as
    // given.
    EXPECT_EQ(bound("{}"), 1024);
    EXPECT_EQ(bound(R"({"forwardQueueMegabytes": 16})"), 16);
    EXPECT_EQ(bound(R"({"forwardQueueMegabytes": 0})"), 1024);
    EXPECT_EQ(bound(R"({"forwardQueueMegabytes": "16"})"), 1024);
}

} // namespace
} // namespace kp
