#include "core/ProcessTable.h"

#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace kp {
namespace {

namespace fs = std::filesystem;

// A process table of our own: numbered directories with a comm file, as /proc has them.
class ProcessTableTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/kp-proc-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root_ = pattern;
        addProcess("1", "systemd\n");
        addProcess("4242", "KestrelpointSrv\n");
        addProcess("self", "OnlyInSelf\n"); // not a process directory
        addProcess("77", "NoLineFeed");
        fs::create_directories(root_ / "88"); // a process that ended: no comm
    }
    void TearDown() override { fs::remove_all(root_); }

    void addProcess(const std::string& pid, const std::string& comm) {
        fs::create_directories(root_ / pid);
        std::ofstream(root_ / pid / "comm") << comm;
    }

    fs::path root_;
};

TEST_F(ProcessTableTest, MatchesTheShortCommandNameExactly) {
    struct Case {
        const char* name;
        bool running;
    };
    for (const Case& c :
         {Case{"KestrelpointSrv", true}, Case{"systemd", true}, Case{"NoLineFeed", true},
          Case{"Kestrelpoint", false}, Case{"KestrelpointSrv\n", false}, Case{"kestrelpointsrv", false},
          Case{"OnlyInSelf", false}, Case{"", false}, Case{"KestrelpointServerDaemon", false}}) {
        EXPECT_EQ(isProcessRunning(c.name, root_.string()), c.running) << c.name;
    }
}

TEST_F(ProcessTableTest, AnUnreadableTableMeansNotRunning) {
    EXPECT_FALSE(isProcessRunning("KestrelpointSrv", (root_ / "absent").string()));
}

TEST(ProcessTable, FindsThisProcessInTheRealTable) {
    // The kernel keeps 15 characters of a name; "KestrelpointSrv" is exactly that long.
    ASSERT_EQ(::prctl(PR_SET_NAME, "KestrelpointSrv"), 0);
    EXPECT_TRUE(isProcessRunning("KestrelpointSrv"));
    EXPECT_FALSE(isProcessRunning("KestrelpointSrvXYZ")); // longer names can never match
    ASSERT_EQ(::prctl(PR_SET_NAME, "kp-test-main"), 0);
}

} // namespace
} // namespace kp
