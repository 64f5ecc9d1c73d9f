// Who may use the data directory: the built KestrelpointSrv run as an unprivileged user (setpriv),
// the modes and groups of what it creates, and another user's attempts on them.
#include "CaseName.h"
#include "Net.h"
#include "Paths.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "StoreFormat.h"
#include "TempDir.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kp {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr gid_t kOtherGroup = 100;

// setpriv's arguments that run a command as `uid`:`gid` with no supplementary groups.
std::vector<std::string> runAs(uid_t uid, gid_t gid) {
    return {"/usr/bin/setpriv", "--reuid=" + std::to_string(uid), "--regid=" + std::to_string(gid),
            "--clear-groups"};
}

// Runs the shell command `script` with "$0" = `path` as `uid`:`gid`; true when it succeeded.
bool succeedsAs(uid_t uid, gid_t gid, const std::string& script, const std::string& path) {
    std::vector<std::string> argv = runAs(uid, gid);
    argv.insert(argv.end(), {"/bin/sh", "-c", script + " 2>/dev/null", path});
    return test::runToEnd(argv) == 0;
}

struct Attributes {
    mode_t mode = 0; // with the file type
    uid_t uid = 0;
    gid_t gid = 0;
};

Attributes attributesOf(const std::string& path) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) {
        return {};
    }
    return {st.st_mode, st.st_uid, st.st_gid};
}

class DataAccessE2e : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to run the server and its users as other users";
        }
        // Everyone may pass through the scratch directory: only the data directory's own modes stand.
        ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
    }

    // Sends one event and waits for its day file; its path, or empty.
    static std::string storeOneEvent(test::ServerProcess& server) {
        EXPECT_TRUE(server.waitUntilReady()) << server.errorOutput();
        test::UdpSender sender(server.port());
        EXPECT_TRUE(sender.send("<13>one event"));
        EXPECT_TRUE(test::waitUntil([&] { return !listStoreFiles(server.dataDirectory()).empty(); }, 10s))
            << server.errorOutput();
        const auto files = listStoreFiles(server.dataDirectory());
        return files.empty() ? std::string() : files.front();
    }

    test::TempDir scratch_;
    std::string data_ = scratch_.file("data");
};

struct ModesCase {
    const char* name;
    bool directoryMadeByAdministrator; // 2770, owner nobody, another group; else made by the server
    gid_t expectedGroup;
};

class DataDirectoryModes : public DataAccessE2e, public ::testing::WithParamInterface<ModesCase> {};

TEST_P(DataDirectoryModes, EverythingTheServerCreatesIsForItsUserAndTheGroupOnly) {
    if (GetParam().directoryMadeByAdministrator) {
        ASSERT_EQ(::mkdir(data_.c_str(), 0700), 0);
        ASSERT_EQ(::chown(data_.c_str(), kNobody, kOtherGroup), 0);
        ASSERT_EQ(::chmod(data_.c_str(), 02770), 0);
    } else {
        ASSERT_EQ(::chown(scratch_.path().c_str(), kNobody, kNobody), 0);
    }
    // A umask that would open files to everyone: the modes do not depend on it.
    const mode_t umask = ::umask(0);
    test::ServerProcess server("", data_, {}, runAs(kNobody, kNobody));
    ::umask(umask);
    const std::string dayFile = storeOneEvent(server);
    ASSERT_FALSE(dayFile.empty());

    const Attributes directory = attributesOf(data_);
    EXPECT_TRUE(S_ISDIR(directory.mode));
    EXPECT_EQ(directory.mode & 07777, 02770u);
    EXPECT_EQ(directory.gid, GetParam().expectedGroup);
    for (const auto& [path, type] : {std::pair{dayFile, S_IFREG},
                                     {data_ + "/" + paths::kSettingsFileName, S_IFREG},
                                     {data_ + "/" + paths::kPipeFileName, S_IFIFO}}) {
        const Attributes file = attributesOf(path);
        EXPECT_EQ(file.mode & S_IFMT, static_cast<mode_t>(type)) << path;
        EXPECT_EQ(file.mode & 07777, 0660u) << path;
        EXPECT_EQ(file.uid, kNobody) << path;
        EXPECT_EQ(file.gid, GetParam().expectedGroup) << path;
    }
    EXPECT_EQ(server.errorOutput().find(data_ + " is owned"), std::string::npos) << server.errorOutput();
}

INSTANTIATE_TEST_SUITE_P(Table, DataDirectoryModes,
                         ::testing::Values(ModesCase{"DirectoryMadeByTheServerTakesItsGroup", false, kNobody},
                                           ModesCase{"SetgidDirectoryGivesItsGroup", true, kOtherGroup}),
                         test::NameOf{});

struct OutsiderCase {
    const char* name;
    mode_t directoryMode; // what the data directory is made before the attempts
};

class Outsider : public DataAccessE2e, public ::testing::WithParamInterface<OutsiderCase> {};

TEST_P(Outsider, CanNeitherReadNorAppendToTheStoreNorWriteThePipeWhileTheGroupCan) {
    test::ServerProcess server("", data_); // as root: the group is root's
    const std::string dayFile = storeOneEvent(server);
    ASSERT_FALSE(dayFile.empty());
    ASSERT_EQ(::chmod(data_.c_str(), GetParam().directoryMode), 0);
    const std::string pipe = server.pipePath();
    const std::string read = "cat -- \"$0\" >/dev/null";
    const std::string append = "printf 'forged\\n' >> \"$0\"";
    const std::string command = "printf '{\"Settings\":\"read\"}' > \"$0\"";

    EXPECT_FALSE(succeedsAs(kNobody, kNobody, read, dayFile));
    EXPECT_FALSE(succeedsAs(kNobody, kNobody, append, dayFile));
    EXPECT_FALSE(succeedsAs(kNobody, kNobody, command, pipe));
    EXPECT_FALSE(succeedsAs(kNobody, kNobody, read, data_ + "/" + paths::kSettingsFileName));
    EXPECT_EQ(test::storeLines(data_).size(), 1u);

    // The same user in the server's group may do all of it.
    EXPECT_TRUE(succeedsAs(kNobody, 0, read, dayFile));
    EXPECT_TRUE(succeedsAs(kNobody, 0, append, dayFile));
    EXPECT_TRUE(succeedsAs(kNobody, 0, command, pipe));
    EXPECT_EQ(test::storeLines(data_).size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Table, Outsider,
                         ::testing::Values(OutsiderCase{"DirectoryAsTheServerMadeIt", 02770},
                                           OutsiderCase{"DirectoryOpenToAllSoOnlyTheFilesModesStand", 02775}),
                         test::NameOf{});

TEST_F(DataAccessE2e, OldOpenModesAreTightenedAndWhatTheServerCannotUseIsNamedWithItsFix) {
    ASSERT_EQ(::mkdir(data_.c_str(), 0700), 0);
    ASSERT_EQ(::chown(data_.c_str(), kNobody, kNobody), 0);
    ASSERT_EQ(::chmod(data_.c_str(), 02770), 0);
    const std::string dayFile = data_ + "/2026-12-01.log";
    const std::string pipe = data_ + "/" + paths::kPipeFileName;
    const std::string settings = data_ + "/" + paths::kSettingsFileName;
    test::writeFile(dayFile, "2026-12-01 10:00:00,User.Notice,host,old event\n");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    for (const auto& path : {dayFile, pipe}) {
        ASSERT_EQ(::chown(path.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(::chmod(path.c_str(), path == pipe ? 0666 : 0777), 0);
    }
    ASSERT_TRUE(writeSettingsDocument(settings, defaultSettingsDocument()));
    ASSERT_EQ(::chmod(settings.c_str(), 0600), 0); // root's own, as an older installation left it

    test::ServerProcess server("", data_, {}, runAs(kNobody, kNobody));
    ASSERT_TRUE(server.waitUntilReady()) << server.errorOutput();
    test::UdpSender sender(server.port());
    ASSERT_TRUE(sender.send("<13>new event"));
    // It goes on with what it can use.
    EXPECT_TRUE(test::waitUntil([&] { return test::storeLines(data_).size() == 2; }, 10s))
        << server.errorOutput();

    EXPECT_EQ(attributesOf(dayFile).mode & 07777, 0660u);
    EXPECT_EQ(attributesOf(pipe).mode & 07777, 0660u);
    const std::string errors = server.errorOutput();
    EXPECT_NE(errors.find("Gave 2 files in " + data_ + " the mode 0660"), std::string::npos) << errors;
    EXPECT_NE(errors.find(settings +
                          " is owned by root:nogroup and mode 0600: KestrelpointSrv (user nobody) "
                          "needs to read it; chown nobody:nogroup " +
                          settings + " && chmod 0660 " + settings),
              std::string::npos)
        << errors;
    EXPECT_EQ(attributesOf(settings).uid, 0u) << "what is not the server's is left alone";
}

} // namespace
} // namespace kp
