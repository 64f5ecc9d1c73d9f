#include "OwnerPermissions.h"
#include "StoreFile.h"
#include "TempStore.h"
#include "core/StoreDeletion.h"

#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <thread>

namespace kp {
namespace {

using testing::TempStore;

const EventRecord kDebug{"1765000000", "Local7.Debug", "10.0.0.1", "link up"};
const EventRecord kError{"1765000001", "User.Error", "10.0.0.2", "disk, full"};
const EventRecord kNotice{"1765000002", "Mail.Notice", "mail", "queued"};

EventRow row(const EventRecord& r) {
    return EventRow(r);
}

TEST(StoreDeletion, IdenticalEventsAreDeletedOneForOneAcrossFilesInNameOrder) {
    TempStore store;
    store.writeEvents("2026-12-07.log", {kDebug, kError});
    store.writeEvents("2026-12-08.log", {kDebug, kDebug, kNotice});

    StoreDeletion tally;
    tally.add(row(kDebug));
    tally.add(row(kDebug));
    DeletionResult result = tally.updateEvents(store.path());

    EXPECT_EQ(store.lines("2026-12-07.log"),
              std::vector<std::string>{"1765000001,User.Error,10.0.0.2,disk, full"});
    EXPECT_EQ(store.lines("2026-12-08.log"),
              (std::vector<std::string>{"1765000000,Local7.Debug,10.0.0.1,link up",
                                        "1765000002,Mail.Notice,mail,queued"}));
    EXPECT_EQ(result.removed[static_cast<std::size_t>(Severity::Debug)], 2);
    EXPECT_EQ(result.filesRewritten, 2u);
    EXPECT_EQ(tally.remaining(), 0u);
}

TEST(StoreDeletion, AFileThatLosesEveryLineIsDeletedAndOneWithOtherLinesStays) {
    TempStore store;
    store.writeEvents("2026-12-07.log", {kDebug});
    store.write("2026-12-08.log", storeLine(kError) + "1765000003,User.Error,h,\n"); // second line: no event
    StoreDeletion tally;
    tally.add(row(kDebug));
    tally.add(row(kError));
    DeletionResult result = tally.updateEvents(store.path());

    EXPECT_FALSE(store.read("2026-12-07.log"));
    EXPECT_EQ(store.lines("2026-12-08.log"), std::vector<std::string>{"1765000003,User.Error,h,"});
    EXPECT_EQ(result.filesDeleted, 1u);
}

// Lines are matched by their four texts as the reading rule gives them, so a line the console lists
// is found whatever delimiters the file holds around them.
TEST(StoreDeletion, MatchesLinesByTheirTextsNotByTheirBytes) {
    TempStore store;
    std::string longMessage(3000, 'x');
    store.write("2026-12-07.log", "1765000000,,Local7.Debug,10.0.0.1,link up\r\n"
                                  "1765000001,User.Error,10.0.0.2," +
                                      longMessage +
                                      "\n"
                                      "1765000002,Mail.Notice,mail,queued\n");
    StoreDeletion tally;
    tally.add(row(kDebug));
    tally.add(EventRow("1765000001", "User.Error", "10.0.0.2", longMessage));
    EXPECT_TRUE(tally.updateEvents(store.path()).failures.empty());
    EXPECT_EQ(store.read("2026-12-07.log"), "1765000002,Mail.Notice,mail,queued\n");
}

TEST(StoreDeletion, AFileWithoutATalliedLineIsNotWritten) {
    TempStore store;
    store.writeEvents("2026-12-07.log", {kNotice});
    struct stat before {};
    ASSERT_EQ(::stat(store.file("2026-12-07.log").c_str(), &before), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    StoreDeletion tally;
    tally.add(row(kDebug));
    DeletionResult result = tally.updateEvents(store.path());
    struct stat after {};
    ASSERT_EQ(::stat(store.file("2026-12-07.log").c_str(), &after), 0);
    EXPECT_EQ(result.filesRewritten + result.filesDeleted, 0u);
    EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
    EXPECT_EQ(tally.remaining(), 1u);
}

// A file that cannot be rewritten keeps its lines; an identical copy in a later file goes in its
// place, so the store holds as many copies as the list will keep rows.
TEST(StoreDeletion, AFailedFileKeepsItsLinesAndALaterIdenticalCopyGoesInstead) {
    TempStore store;
    store.writeEvents("2026-12-07.log", {kDebug, kError});
    store.writeEvents("2026-12-08.log", {kDebug});
    ASSERT_EQ(::chmod(store.file("2026-12-07.log").c_str(), 0), 0);
    StoreDeletion tally;
    tally.add(row(kDebug));
    tally.add(row(kError));
    DeletionResult result;
    {
        const test::OwnerPermissions owner;
        result = tally.updateEvents(store.path());
    }

    ASSERT_EQ(result.failures.size(), 1u);
    EXPECT_EQ(result.failures[0].path, store.file("2026-12-07.log"));
    EXPECT_EQ(result.failures[0].error, EACCES);
    EXPECT_EQ(store.lines("2026-12-07.log").size(), 2u);
    EXPECT_FALSE(store.read("2026-12-08.log"));
    EXPECT_FALSE(tally.keptInStore(row(kDebug)));
    EXPECT_TRUE(tally.keptInStore(row(kError)));
    EXPECT_FALSE(tally.keptInStore(row(kError))); // one row per stored copy
}

// True once another holder waits for the flock of the file with inode `inode` (/proc/locks lists
// waiters with "->").
bool someoneWaitsForLock(ino_t inode) {
    std::ifstream locks("/proc/locks");
    const std::string suffix = ":" + std::to_string(inode) + " ";
    for (std::string line; std::getline(locks, line);) {
        if (line.find("->") != std::string::npos && line.find("FLOCK") != std::string::npos &&
            line.find(suffix) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// The server appends under the day file's flock; the deletion must read the file only once it holds
// that lock, or it writes back a copy without the appended line.
TEST(StoreDeletion, ALineAppendedWhileTheDeletionWaitsForTheLockSurvives) {
    TempStore store;
    const std::string day = store.file("2026-12-07.log");
    store.writeEvents("2026-12-07.log", {kDebug, kError});
    UniqueFd serverFd(::open(day.c_str(), O_WRONLY | O_APPEND));
    ASSERT_TRUE(serverFd);
    struct stat st {};
    ASSERT_EQ(::fstat(serverFd.get(), &st), 0);
    auto serverLock = FileLock::acquire(serverFd.get());
    ASSERT_TRUE(serverLock);

    StoreDeletion tally;
    tally.add(row(kDebug));
    std::thread deletion([&] { (void)tally.updateEvents(store.path()); });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!someoneWaitsForLock(st.st_ino) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const std::string appended = storeLine(kNotice);
    ASSERT_EQ(::write(serverFd.get(), appended.data(), appended.size()),
              static_cast<ssize_t>(appended.size()));
    serverLock.reset();
    deletion.join();

    EXPECT_EQ(store.lines("2026-12-07.log"),
              (std::vector<std::string>{"1765000001,User.Error,10.0.0.2,disk, full",
                                        "1765000002,Mail.Notice,mail,queued"}));
}

} // namespace
} // namespace kp
