#include "StoreAppender.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "TempDir.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace kp {
namespace {

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(StoreAppender, FollowsThePathWhenTheOpenFileIsDeletedReplacedOrItsDirectoryRemoved) {
    test::TempDir dir;
    const std::string data = dir.file("data");
    const std::string path = data + "/2026-12-07.log";
    StoreAppender appender;
    ASSERT_TRUE(appender.append(path, "1\n"));
    EXPECT_EQ(modeOf(path), 0777u);

    ::unlink(path.c_str());
    ASSERT_TRUE(appender.append(path, "2\n"));
    EXPECT_EQ(readFile(path), "2\n");
    EXPECT_EQ(modeOf(path), 0777u);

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

// The two ways of appending under the protocol: a file opened per append, and one kept open.
struct Appender {
    const char* name;
    std::function<bool(const std::string&, std::string_view)> (*make)();
};

class ConcurrentRewriteTest : public ::testing::TestWithParam<Appender> {};

TEST_P(ConcurrentRewriteTest, RewritesAndDeletionsWhileAnotherDescriptorAppendsLoseNoLine) {
    test::TempDir dir;
    const std::string path = dir.file("2026-12-07.log");
    auto append = GetParam().make();
    constexpr int kLines = 5000;
    std::atomic<bool> done{false};
    std::multiset<std::string> removed;
    std::thread rewriter([&] {
        for (int round = 1; !done; ++round) {
            (void)rewriteLocked(path, [&](std::string_view content) -> std::optional<std::string> {
                std::string kept;
                forEachLineIn(content, [&](std::string_view line) {
                    if (round % 4 == 0 || line.ends_with('3')) {
                        removed.insert(std::string(line));
                    } else {
                        kept.append(line).push_back('\n');
                    }
                });
                return kept;
            });
        }
    });
    for (int i = 0; i < kLines; ++i) {
        ASSERT_TRUE(append(path, "line " + std::to_string(i) + "\n"));
    }
    done = true;
    rewriter.join();
    std::multiset<std::string> seen = removed;
    forEachLineIn(readFile(path), [&](std::string_view line) { seen.insert(std::string(line)); });
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kLines));
    EXPECT_EQ(std::set<std::string>(seen.begin(), seen.end()).size(), static_cast<std::size_t>(kLines));
}

INSTANTIATE_TEST_SUITE_P(
    Appenders, ConcurrentRewriteTest,
    ::testing::Values(Appender{"appendLocked",
                               []() -> std::function<bool(const std::string&, std::string_view)> {
                                   return [](const std::string& p, std::string_view d) { return appendLocked(p, d); };
                               }},
                      Appender{"StoreAppender",
                               []() -> std::function<bool(const std::string&, std::string_view)> {
                                   auto appender = std::make_shared<StoreAppender>();
                                   return [appender](const std::string& p, std::string_view d) {
                                       return appender->append(p, d);
                                   };
                               }}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(RewriteLocked, ReportsWhatItDidAndKeepsTheFileMode) {
    test::TempDir dir;
    const std::string path = dir.file("a.log");
    auto keep = [](std::string_view) -> std::optional<std::string> { return std::nullopt; };
    EXPECT_EQ(rewriteLocked(path, keep), RewriteResult::Missing);
    ASSERT_TRUE(appendLocked(path, "1\n2\n"));
    EXPECT_EQ(rewriteLocked(path, keep), RewriteResult::Unchanged);
    EXPECT_EQ(rewriteLocked(path, [](std::string_view) -> std::optional<std::string> { return "2\n"; }),
              RewriteResult::Rewritten);
    EXPECT_EQ(readFile(path), "2\n");
    EXPECT_EQ(modeOf(path), 0777u);
    EXPECT_EQ(rewriteLocked(path, [](std::string_view) -> std::optional<std::string> { return ""; }),
              RewriteResult::Deleted);
    EXPECT_FALSE(std::filesystem::exists(path));
}

} // namespace
} // namespace kp
