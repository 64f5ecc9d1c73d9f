#include "core/ConsoleState.h"
#include "core/StoreLoader.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <numeric>

namespace kp {
namespace {

void writeFile(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

std::vector<std::string> messages(const EventRows& rows) {
    std::vector<std::string> out;
    for (const EventRow& row : rows) {
        out.emplace_back(row.message());
    }
    return out;
}

// A store of two day files (3 and 2 events) and entries that are not day files.
class StoreLoaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        writeFile(dir_.filePath("2026-12-06.log"), "1796500000,Kernel.Emergency,10.0.0.1,a1\n"
                                                   "1796500001,User.Error,10.0.0.1,a2, with a comma\n"
                                                   "not an event\n"
                                                   "1796500002,Alert.Debug,10.0.0.2,a3\n"
                                                   // an append in flight, or cut short by a crash
                                                   "1796500003,User.Error,10.0.0.2,a4 cut sh");
        writeFile(dir_.filePath("2026-12-07.log"), "1796600000,Local7.Debug,host.example,b1\r\n"
                                                   "1796600001,Unknown,10.0.0.3,b2\n");
        writeFile(dir_.filePath("2026-12-07.LOG"), "1796600002,User.Error,10.0.0.1,upper case extension\n");
        writeFile(dir_.filePath("2026-12-08.log.bak"), "1796600003,User.Error,10.0.0.1,backup\n");
        writeFile(dir_.filePath("Kestrelpoint.ini"), "{}");
        ASSERT_TRUE(QDir(dir_.path()).mkdir("x.log"));
        writeFile(dir_.filePath("x.log/inner.log"), "1796600004,User.Error,10.0.0.1,inside a directory\n");
    }
    QTemporaryDir dir_;
};

TEST_F(StoreLoaderTest, ReadsEveryDayFileWithTheNewestLineOnTop) {
    ConsoleState state;
    state.addLoadedRows(StoreLoader::load(dir_.path().toStdString()));
    EXPECT_EQ(messages(state.rows()), (std::vector<std::string>{"b2", "b1", "a3", "a2, with a comma", "a1"}));
    EXPECT_EQ(state.rows().at(0).toRecord(), (EventRecord{"1796600001", "Unknown", "10.0.0.3", "b2"}));
    EXPECT_EQ(state.counters(), (SeverityCounts{1, 1, 0, 1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(std::accumulate(state.counters().begin(), state.counters().end(), std::int64_t{0}), 5);
}

// The server lost notifications: a "Reload" has the store read again in the background; its rows
// take the place of the list's, and an event that arrived meanwhile stays on top.
TEST_F(StoreLoaderTest, AReloadReadsTheStoreAgainAndKeepsEventsThatArriveMeanwhile) {
    ConsoleState state;
    StoreLoader loader(state);
    QObject::connect(&state, &ConsoleState::reloadWanted, &loader,
                     [&] { loader.reload(dir_.path().toStdString()); });
    state.addLoadedRows(StoreLoader::load(dir_.path().toStdString()));
    // A removal whose notification was lost, and an event whose "Set" was lost.
    writeFile(dir_.filePath("2026-12-06.log"), "1796500000,Kernel.Emergency,10.0.0.1,a1\n");
    writeFile(dir_.filePath("2026-12-08.log"), "1796700000,User.Notice,10.0.0.4,missed\n");
    QSignalSpy loaded(&loader, &StoreLoader::loaded);

    state.applyBatch({{StoreChange::Kind::Reload, "", "", "", ""}});
    EXPECT_TRUE(loader.isLoading());
    state.applyBatch({{StoreChange::Kind::Set, "1796800000", "User.Error", "h", "live"}});
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_EQ(messages(state.rows()), (std::vector<std::string>{"live", "missed", "b2", "b1", "a1"}));
    EXPECT_EQ(state.counters(), (SeverityCounts{1, 0, 0, 1, 0, 1, 0, 1, 1}));
    EXPECT_FALSE(state.isReloading());
}

TEST_F(StoreLoaderTest, AnAbsentOrEmptyDirectoryGivesNoRows) {
    EXPECT_TRUE(StoreLoader::load(dir_.filePath("absent").toStdString()).empty());
    ASSERT_TRUE(QDir(dir_.path()).mkdir("empty"));
    EXPECT_TRUE(StoreLoader::load(dir_.filePath("empty").toStdString()).empty());
}

TEST_F(StoreLoaderTest, LoadsInTheBackgroundBelowEventsThatArriveMeanwhile) {
    ConsoleState state;
    StoreLoader loader(state);
    QSignalSpy loaded(&loader, &StoreLoader::loaded);
    loader.start(dir_.path().toStdString());
    EXPECT_TRUE(loader.isLoading());
    // The store notification can come before the files are read; the event is newer than any of them.
    state.applyBatch({{StoreChange::Kind::Set, "1796700000", "User.Notice", "h", "live"}});
    ASSERT_TRUE(loaded.wait(10000));
    EXPECT_FALSE(loader.isLoading());
    EXPECT_EQ(messages(state.rows()),
              (std::vector<std::string>{"live", "b2", "b1", "a3", "a2, with a comma", "a1"}));
    EXPECT_EQ(state.counter(Severity::Notice), 1);
    EXPECT_EQ(state.counter(Severity::Emergency), 1);
}

} // namespace
} // namespace kp
