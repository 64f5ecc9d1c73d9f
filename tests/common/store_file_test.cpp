#include "CaseName.h"
#include "FileSizeLimit.h"
#include "StoreAppender.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "TempDir.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace kp {
namespace {

using test::readFile;
using test::writeFile;

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

ino_t inodeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// Every entry of `directory` but "." and "..".
std::set<std::string> entries(const std::string& directory) {
    std::set<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// Numbered lines "line <from>" ... "line <to - 1>", each with its line feed.
std::string numbered(int from, int to) {
    std::string content;
    for (int i = from; i < to; ++i) {
        content += "line " + std::to_string(i) + "\n";
    }
    return content;
}

int numberOf(std::string_view line) {
    return std::stoi(std::string(line.substr(5)));
}

TEST(StoreAppender, FollowsThePathWhenTheOpenFileIsDeletedReplacedOrItsDirectoryRemoved) {
    test::TempDir dir;
    const std::string data = dir.file("data");
    const std::string path = data + "/2026-12-07.log";
    StoreAppender appender;
    ASSERT_TRUE(appender.append(path, "1\n"));
    EXPECT_EQ(modeOf(path), 0660u);

    ::unlink(path.c_str());
    ASSERT_TRUE(appender.append(path, "2\n"));
    EXPECT_EQ(readFile(path), "2\n");
    EXPECT_EQ(modeOf(path), 0660u);

    std::ofstream(path + ".new") << "replaced\n";
    std::filesystem::rename(path + ".new", path);
    ASSERT_TRUE(appender.append(path, "3\n"));
    EXPECT_EQ(readFile(path), "replaced\n3\n");

    std::filesystem::remove_all(data);
    ASSERT_TRUE(appender.append(path, "4\n"));
    EXPECT_EQ(readFile(path), "4\n");

    ASSERT_TRUE(appender.append(data + "/2026-12-08.log", "5\n"));
    EXPECT_EQ(readFile(path), "4\n");
    EXPECT_EQ(readFile(data + "/2026-12-08.log"), "5\n");
}

TEST(StoreAppender, TryAppendWritesNothingWhileAnotherHoldsTheLockAndAllOnceItIsFree) {
    test::TempDir dir;
    const std::string path = dir.file("2026-12-07.log");
    writeFile(path, "1\n");
    UniqueFd other(::open(path.c_str(), O_RDONLY));
    auto held = FileLock::acquire(other.get());
    ASSERT_TRUE(held);
    StoreAppender appender;
    EXPECT_EQ(appender.tryAppend(path, "2\n"), StoreAppender::Result::Busy);
    EXPECT_EQ(readFile(path), "1\n");
    held.reset();
    EXPECT_EQ(appender.tryAppend(path, "2\n"), StoreAppender::Result::Written);
    EXPECT_EQ(readFile(path), "1\n2\n");
}

// The two ways of appending under the protocol: a file opened per append, and one kept open.
struct Appender {
    const char* name;
    std::function<bool(const std::string&, std::string_view)> (*make)();
};

const Appender kAppenders[] = {
    {"appendLocked",
     []() -> std::function<bool(const std::string&, std::string_view)> {
         return [](const std::string& p, std::string_view d) { return appendLocked(p, d); };
     }},
    {"StoreAppender",
     []() -> std::function<bool(const std::string&, std::string_view)> {
         auto appender = std::make_shared<StoreAppender>();
         return [appender](const std::string& p, std::string_view d) { return appender->append(p, d); };
     }},
};

void PrintTo(const Appender& c, std::ostream* os) {
    *os << c.name;
}

class AppendTest : public ::testing::TestWithParam<Appender> {};

TEST_P(AppendTest, AWriteCutShortIsTakenBackSoTheNextLineStartsOnItsOwn) {
    test::TempDir dir;
    const std::string path = dir.file("2026-12-07.log");
    auto append = GetParam().make();
    ASSERT_TRUE(append(path, "first line\n"));
    {
        // Room for 20 more bytes: the 32-byte batch is cut short after its first line and a half.
        const test::FileSizeLimit limit(11 + 20);
        EXPECT_FALSE(append(path, std::string(15, 'x') + "\n" + std::string(15, 'y') + "\n"));
        EXPECT_EQ(errno, EFBIG);
        EXPECT_EQ(readFile(path), "first line\n");
    }
    ASSERT_TRUE(append(path, "next\n"));
    EXPECT_EQ(readFile(path), "first line\nnext\n");
}

// What a crash in the middle of an append leaves after the last line feed is cut off before the
// next append, so it never becomes the head of a line.
TEST_P(AppendTest, CutsOffWhatACrashLeftAfterTheLastLineFeed) {
    struct Case {
        std::string before;
        std::string after;
    };
    const std::string longLine = std::string(10000, 'z') + "\n"; // longer than one block read back
    const Case cases[] = {
        {"", "new\n"},
        {"a\n", "a\nnew\n"},
        {"a\nb,User.No", "a\nnew\n"},
        {"partial", "new\n"},
        {longLine + std::string(9000, 'p'), longLine + "new\n"},
    };
    auto append = GetParam().make();
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string path = dir.file("2026-12-07.log");
        writeFile(path, c.before);
        ASSERT_TRUE(append(path, "new\n"));
        EXPECT_EQ(readFile(path), c.after) << c.before.size() << " bytes before";
    }
}

TEST_P(AppendTest, RewritesAndDeletionsWhileAnotherDescriptorAppendsLoseNoLine) {
    test::TempDir dir;
    const std::string path = dir.file("2026-12-07.log");
    auto append = GetParam().make();
    constexpr int kLines = 5000;
    std::atomic<bool> done{false};
    std::multiset<std::string> removed;
    std::thread rewriter([&] {
        for (int round = 1; !done; ++round) {
            std::multiset<std::string> taken;
            const Rewrite rewrite = rewriteLocked(path, [&](std::string_view line) {
                if (round % 4 == 0 || line.ends_with('3')) {
                    taken.insert(std::string(line));
                    return false;
                }
                return true;
            });
            if (rewrite.result == RewriteResult::Rewritten || rewrite.result == RewriteResult::Deleted) {
                removed.insert(taken.begin(), taken.end());
            }
            // No writer rewrites one file back to back (a removal pass visits it once a cycle, a
            // deletion once per user's choice). Without a pause flock's unfairness can hand the
            // next lock to this thread a hundred times in a row, and the appender gives up.
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    });
    // A failed append stops the loop but not the test, so that the rewriter is joined and the
    // failure is reported with its reason.
    bool appended = true;
    for (int i = 0; i < kLines && appended; ++i) {
        appended = append(path, "line " + std::to_string(i) + "\n");
        EXPECT_TRUE(appended) << "line " << i << ": " << std::strerror(errno);
    }
    done = true;
    rewriter.join();
    ASSERT_TRUE(appended);
    std::multiset<std::string> seen = removed;
    forEachLineIn(readFile(path), [&](std::string_view line) { seen.insert(std::string(line)); });
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), static_cast<std::size_t>(kLines));
}

INSTANTIATE_TEST_SUITE_P(Appenders, AppendTest, ::testing::ValuesIn(kAppenders), test::NameOf{});

TEST(StoreLineReader, GivesWholeLinesOnlyAndSkipsOverlongOnes) {
    const std::string overlong(StoreLineReader::kMaxLine + 1, 'o');
    const std::string longest(StoreLineReader::kMaxLine, 'l');
    struct Case {
        const char* name;
        std::string content;
        std::vector<std::string> lines;
        std::optional<off_t> tail;
    };
    const Case cases[] = {
        {"empty", "", {}, std::nullopt},
        {"whole", "a\n\nbc\n", {"a", "", "bc"}, std::nullopt},
        {"tail", "a\nbc", {"a"}, 2},
        {"only_tail", "abc", {}, 0},
        {"longest_kept", "a\n" + longest + "\nb\n", {"a", longest, "b"}, std::nullopt},
        {"overlong_skipped", "a\n" + overlong + "\nb\n", {"a", "<overlong at 2>", "b"}, std::nullopt},
        {"overlong_tail", "a\n" + overlong, {"a"}, 2},
    };
    for (const Case& c : cases) {
        test::TempDir dir;
        const std::string path = dir.file("a.log");
        writeFile(path, c.content);
        UniqueFd fd(::open(path.c_str(), O_RDONLY));
        StoreLineReader reader(fd.get());
        std::vector<std::string> lines;
        while (auto line = reader.next()) {
            lines.push_back(line->overlong ? "<overlong at " + std::to_string(line->offset) + ">"
                                           : std::string(line->text));
        }
        EXPECT_EQ(lines, c.lines) << c.name;
        EXPECT_EQ(reader.tail(), c.tail) << c.name;
        EXPECT_EQ(reader.error(), 0) << c.name;
    }
}

TEST(RewriteLocked, ReportsWhatItDidAndKeepsModeAndGroup) {
    test::TempDir dir;
    const std::string path = dir.file("a.log");
    auto keepAll = [](std::string_view) { return true; };
    EXPECT_EQ(rewriteLocked(path, keepAll).result, RewriteResult::Missing);

    writeFile(path, "1\n2\n3\n");
    ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
    struct stat before {};
    ASSERT_EQ(::stat(path.c_str(), &before), 0);
    EXPECT_EQ(rewriteLocked(path, keepAll).result, RewriteResult::Unchanged);
    EXPECT_EQ(inodeOf(path), before.st_ino) << "a file in which nothing goes is not written";

    Rewrite rewrite = rewriteLocked(path, [](std::string_view line) { return line != "2"; });
    EXPECT_EQ(rewrite.result, RewriteResult::Rewritten);
    EXPECT_EQ(readFile(path), "1\n3\n");
    EXPECT_NE(inodeOf(path), before.st_ino) << "replaced, not changed in place";
    struct stat after {};
    ASSERT_EQ(::stat(path.c_str(), &after), 0);
    EXPECT_EQ(after.st_mode & 07777, 0640u);
    EXPECT_EQ(after.st_gid, before.st_gid);
    // The file as it was stays readable through the descriptor handed back.
    std::vector<std::string> old;
    StoreLineReader reader(rewrite.replaced.get());
    while (auto line = reader.next()) {
        old.emplace_back(line->text);
    }
    EXPECT_EQ(old, (std::vector<std::string>{"1", "2", "3"}));

    EXPECT_EQ(rewriteLocked(path, [](std::string_view) { return false; }).result, RewriteResult::Deleted);
    EXPECT_FALSE(std::filesystem::exists(path));
    writeFile(path, "");
    EXPECT_EQ(rewriteLocked(path, keepAll).result, RewriteResult::Deleted) << "no empty day file stays";
    EXPECT_TRUE(entries(dir.path()).empty()) << "no temporary file stays";
}

TEST(RewriteLocked, DropsWhatFollowsTheLastLineFeedAndOverlongLines) {
    test::TempDir dir;
    const std::string path = dir.file("a.log");
    auto keepAll = [](std::string_view) { return true; };
    writeFile(path, "1\n2\ncut sh");
    EXPECT_EQ(rewriteLocked(path, keepAll).result, RewriteResult::Rewritten);
    EXPECT_EQ(readFile(path), "1\n2\n");
    writeFile(path, "1\n" + std::string(StoreLineReader::kMaxLine + 1, 'o') + "\n2\n");
    EXPECT_EQ(rewriteLocked(path, keepAll).result, RewriteResult::Rewritten);
    EXPECT_EQ(readFile(path), "1\n2\n");
}

// Readers take no lock: while rewrites take out the lowest lines again and again, every read must
// give the file as it was before one rewrite or after it, never part of each.
TEST(RewriteLocked, AReaderSeesTheOldFileOrTheNewOneNeverAMix) {
    test::TempDir dir;
    const std::string path = dir.file("a.log");
    constexpr int kLines = 200000;
    constexpr int kPerRound = 500;
    writeFile(path, numbered(0, kLines));
    std::atomic<bool> done{false};
    int reads = 0;
    int torn = 0;
    std::thread reader([&] {
        while (!done) {
            int expected = -1;
            bool whole = true;
            const bool read = forEachStoredLine(path, [&](std::string_view line) {
                const int number = numberOf(line);
                whole = whole && (expected < 0 ? number % kPerRound == 0 : number == expected);
                expected = number + 1;
            });
            torn += read && !(whole && expected == kLines) ? 1 : 0;
            ++reads;
        }
    });
    for (int round = 0; round < 150; ++round) {
        int n = 0;
        ASSERT_EQ(rewriteLocked(path, [&](std::string_view) { return ++n > kPerRound; }).result,
                  RewriteResult::Rewritten);
    }
    done = true;
    reader.join();
    EXPECT_EQ(torn, 0) << "of " << reads << " reads";
}

// A rewrite killed at any point (a crashed daemon or console) leaves the old file or the new one,
// whole; its temporary file is never taken for a day file and goes at the next clean-up.
TEST(RewriteLocked, AKillAtAnyPointLeavesTheOldFileOrTheNewOne) {
    test::TempDir dir;
    const std::string path = dir.file("2026-12-07.log");
    const std::string before = numbered(0, 300000);
    std::string after;
    forEachLineIn(before, [&](std::string_view line) {
        if (numberOf(line) % 2 != 0) {
            after.append(line).push_back('\n');
        }
    });
    auto keepOdd = [](std::string_view line) { return numberOf(line) % 2 != 0; };

    // How long a rewrite takes from its first line on, here and now, so the kills below are spread
    // over all of it and past its end.
    writeFile(path, before);
    std::chrono::steady_clock::time_point firstLine;
    ASSERT_EQ(rewriteLocked(path,
                            [&](std::string_view text) {
                                if (firstLine == std::chrono::steady_clock::time_point{}) {
                                    firstLine = std::chrono::steady_clock::now();
                                }
                                return keepOdd(text);
                            })
                  .result,
              RewriteResult::Rewritten);
    const auto duration =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - firstLine);

    // Killed by itself at chosen lines, and by another process after chosen delays.
    std::vector<std::pair<int, long>> kills; // (line, microseconds); -1 where not used
    for (int line : {0, 1, 2, 1000, 299999}) {
        kills.emplace_back(line, -1);
    }
    for (int step = 0; step <= 20; ++step) {
        kills.emplace_back(-1, duration.count() * step / 15);
    }
    // And once not at all: a loaded machine may stretch the rewrite past every delay above, so
    // this run is the one sure to end with the new file.
    kills.emplace_back(-1, -1);
    int oldSeen = 0;
    int newSeen = 0;
    for (const auto& [line, us] : kills) {
        writeFile(path, before);
        int started[2];
        ASSERT_EQ(::pipe(started), 0);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int seen = 0;
            const Rewrite rewrite = rewriteLocked(path, [&](std::string_view text) {
                if (seen == 0) {
                    const char byte = 1;
                    if (::write(started[1], &byte, 1) != 1) {
                        ::_exit(2);
                    }
                }
                if (seen++ == line) {
                    ::raise(SIGKILL);
                }
                return keepOdd(text);
            });
            ::_exit(rewrite.result == RewriteResult::Rewritten ? 0 : 1);
        }
        char byte = 0;
        ASSERT_EQ(::read(started[0], &byte, 1), 1);
        if (us >= 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(us));
            ::kill(child, SIGKILL);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ::close(started[0]);
        ::close(started[1]);

        const std::string now = readFile(path);
        ASSERT_TRUE(now == before || now == after)
            << "line " << line << ", " << us << " us: " << now.size() << " bytes";
        (now == before ? oldSeen : newSeen) += 1;
        EXPECT_EQ(listStoreFiles(dir.path()), std::vector<std::string>{path});
        removeAbandonedRewrites(dir.path());
        EXPECT_EQ(entries(dir.path()), std::set<std::string>{"2026-12-07.log"});
    }
    EXPECT_GT(oldSeen, 0);
    EXPECT_GT(newSeen, 0);
}

TEST(RemoveAbandonedRewrites, KeepsTheTemporaryFileOfALockedDayFile) {
    test::TempDir dir;
    const std::string day = dir.file("2026-12-07.log");
    writeFile(day, "1\n");
    const std::string live = dir.file(".2026-12-07.log.rewrite-AbC123");
    const std::string orphan = dir.file(".2026-12-06.log.rewrite-XyZ789");
    writeFile(live, "1\n");
    writeFile(orphan, "1\n");
    writeFile(dir.file("2026-12-05.log.rewrite-notours"), "");
    EXPECT_TRUE(isRewriteTempName(".2026-12-07.log.rewrite-AbC123"));
    EXPECT_FALSE(isRewriteTempName("2026-12-05.log.rewrite-notours"));
    EXPECT_FALSE(isStoreFileName(".2026-12-07.log.rewrite-AbC123"));

    {
        UniqueFd fd(::open(day.c_str(), O_RDONLY));
        auto lock = FileLock::acquire(fd.get());
        EXPECT_EQ(removeAbandonedRewrites(dir.path()), 1u);
        EXPECT_TRUE(std::filesystem::exists(live));
        EXPECT_FALSE(std::filesystem::exists(orphan));
    }
    EXPECT_EQ(removeAbandonedRewrites(dir.path()), 1u);
    EXPECT_EQ(entries(dir.path()),
              (std::set<std::string>{"2026-12-07.log", "2026-12-05.log.rewrite-notours"}));
}

} // namespace
} // namespace kp
