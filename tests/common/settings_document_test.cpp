#include "Settings.h"
#include "SettingsDocument.h"
#include "TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kp {
namespace {

struct LoadCase {
    const char* name;
    std::optional<std::string> content; // none: no file
    LoadedDocument::State state;
};

class LoadTest : public ::testing::TestWithParam<LoadCase> {};

TEST_P(LoadTest, TellsMissingFromUnreadableFromOk) {
    test::TempDir dir;
    const std::string path = dir.file("Kestrelpoint.ini");
    if (GetParam().content) {
        std::ofstream(path) << *GetParam().content;
    }
    const auto doc = loadSettingsDocument(path);
    EXPECT_EQ(doc.state, GetParam().state);
    if (doc.state != LoadedDocument::State::Ok) {
        EXPECT_TRUE(doc.object.is_object() && doc.object.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, LoadTest,
    ::testing::Values(LoadCase{"Absent", std::nullopt, LoadedDocument::State::Missing},
                      LoadCase{"Empty", "", LoadedDocument::State::Unreadable},
                      LoadCase{"NotJson", "bplist00", LoadedDocument::State::Unreadable},
                      LoadCase{"Array", "[]", LoadedDocument::State::Unreadable},
                      LoadCase{"EmptyObject", "{}", LoadedDocument::State::Ok},
                      LoadCase{"Object", R"({"hostsDisplay": true})", LoadedDocument::State::Ok}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(SettingsDocument, ADirectoryInThePlaceOfTheDocumentIsNotAFirstStart) {
    test::TempDir dir;
    const std::string path = dir.file("Kestrelpoint.ini");
    std::filesystem::create_directory(path);
    EXPECT_NE(loadSettingsDocument(path).state, LoadedDocument::State::Missing);
}

TEST(SettingsDocument, WriteKeepsKeysThatTheServerDoesNotRead) {
    test::TempDir dir;
    const std::string path = dir.file("Kestrelpoint.ini");
    auto document = defaultSettingsDocument();
    ASSERT_EQ(document.size(), 33u);
    document["popupSound"] = "/usr/share/sounds/x.oga";
    ASSERT_TRUE(writeSettingsDocument(path, document));
    const auto loaded = loadSettingsDocument(path);
    ASSERT_EQ(loaded.state, LoadedDocument::State::Ok);
    EXPECT_EQ(loaded.object, document);
}

TEST(SettingsDocument, MissingKeysReadAsEmptyValuesNotDefaults) {
    const auto settings =
        Settings::fromDocument(nlohmann::json::parse(R"({"textInterval": 5, "textLocation": "/tmp/x.txt"})"));
    EXPECT_EQ(settings.iTextInterval, 5);
    EXPECT_EQ(settings.textLocationString, "/tmp/x.txt");
    EXPECT_EQ(settings.iEmailPort, 0);
    EXPECT_EQ(settings.iEmailTimeout, 0);
    EXPECT_EQ(settings.iRemoval, (std::array<std::int64_t, kSeverityCount>{}));
    EXPECT_TRUE(settings.includeFiltersArray.empty());
    EXPECT_TRUE(settings.actionsArray.empty());
    EXPECT_TRUE(settings.formatBody.empty());
}

} // namespace
} // namespace kp
