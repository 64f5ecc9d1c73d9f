// A console user the system refuses: what the console says, and that it never passes an unread
// store off as an empty one nor a failed save as done. The real refusal runs this executable again
// as a user outside the data directory's group (setpriv); the advice's cases are a table.
#include "CaseName.h"
#include "Paths.h"
#include "SettingsDocument.h"
#include "StoreFile.h"
#include "TempDir.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/AccessAdvice.h"
#include "core/PipeClient.h"
#include "core/SettingsAccess.h"
#include "core/StoreLoader.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

namespace kp {
namespace {

// Set in the environment of the run as the refused user: the data directory it is refused.
constexpr const char* kRefusedDirectory = "KP_REFUSED_DATA_DIRECTORY";

struct AdviceCase {
    const char* name;
    AccessFacts facts;
    int error;
    const char* advice; // "" for none
};

class RefusalAdvice : public ::testing::TestWithParam<AdviceCase> {};

TEST_P(RefusalAdvice, NamesTheGroupTheUserAndTheFix) {
    EXPECT_EQ(refusalAdvice(GetParam().facts, "/var/lib/kestrelpoint/Kestrelpoint.ini", GetParam().error)
                  .toStdString(),
              GetParam().advice);
}

const AccessFacts kOutsider{"alice", "kestrelpoint", "/var/lib/kestrelpoint", false, false};

INSTANTIATE_TEST_SUITE_P(
    Table, RefusalAdvice,
    ::testing::Values(
        AdviceCase{
            "NotInTheGroup", kOutsider, EACCES,
            "You are not in the group kestrelpoint, which may read /var/lib/kestrelpoint: sudo adduser "
            "alice kestrelpoint, then log in again."},
        AdviceCase{
            "NotPermittedIsARefusalToo", kOutsider, EPERM,
            "You are not in the group kestrelpoint, which may read /var/lib/kestrelpoint: sudo adduser "
            "alice kestrelpoint, then log in again."},
        AdviceCase{
            "AddedAfterTheLogin",
            {"alice", "kestrelpoint", "/var/lib/kestrelpoint", false, true},
            EACCES,
            "You were added to the group kestrelpoint, which may read /var/lib/kestrelpoint, after this "
            "session began: log out and in again."},
        AdviceCase{
            "DirectoryOutOfReach",
            {"alice", "", "/var/lib/kestrelpoint", false, false},
            EACCES,
            "You may not open /var/lib/kestrelpoint/Kestrelpoint.ini: ask the administrator to let you "
            "into the group of the data directory /var/lib/kestrelpoint."},
        AdviceCase{"AnyOtherErrorSpeaksForItself", kOutsider, EIO, ""}),
    test::NameOf{});

TEST(RefusalAdviceInTheGroup, NamesTheFilesGroupAndModeAndTheFix) {
    test::TempDir dir;
    const std::string path = dir.file("Kestrelpoint.ini");
    test::writeFile(path, "{}");
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    const AccessFacts facts{"alice", "kestrelpoint", dir.path(), true, true};

    const QString advice = refusalAdvice(facts, path, EACCES);

    EXPECT_TRUE(advice.contains(QStringLiteral(" and mode 0604, so the group kestrelpoint may not use it: "
                                               "sudo chgrp kestrelpoint %1 && sudo chmod 0660 %1.")
                                    .arg(QString::fromStdString(path))))
        << advice.toStdString();
}

// The data directory as the server makes it, with one event and the settings, owned by root: the
// refused user is everyone but root and root's group.
class RefusedUser : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to run the console as a user outside the group";
        }
        ASSERT_EQ(::chmod(scratch_.path().c_str(), 0755), 0);
        ASSERT_TRUE(ensureDirectory(data_));
        ASSERT_TRUE(appendLocked(data_ + "/2026-12-13.log", "1796644800,User.Error,host,stored event\n"));
        ASSERT_TRUE(writeSettingsDocument(data_ + "/" + paths::kSettingsFileName, defaultSettingsDocument()));
    }

    // Runs the cases of RefusedUserRun in this executable as uid and gid 65534, without groups.
    int runAsOutsider() const {
        const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        const std::string command = std::string(kRefusedDirectory) + "=" + data_ +
                                    " /usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups " + self +
                                    " --gtest_filter='RefusedUserRun.*' >" + scratch_.file("out") + " 2>&1";
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    test::TempDir scratch_;
    std::string data_ = scratch_.file("data");
};

TEST_F(RefusedUser, IsToldWhyAndWhatToDoAndNeverShownAnEmptyStoreOrAFalseSave) {
    EXPECT_EQ(runAsOutsider(), 0) << test::readFile(scratch_.file("out"));
    const std::string out = test::readFile(scratch_.file("out"));
    EXPECT_NE(out.find("[  PASSED  ] 2 tests"), std::string::npos) << out;
}

// The cases RefusedUser runs as the refused user; skipped when run otherwise.
class RefusedUserRun : public ::testing::Test {
protected:
    void SetUp() override {
        const char* directory = std::getenv(kRefusedDirectory);
        if (directory == nullptr || ::geteuid() == 0) {
            GTEST_SKIP() << "run by RefusedUser as a user outside the group";
        }
        data_ = directory;
        advice_ =
            QStringLiteral("You are not in the group root, which may read %1: sudo adduser nobody root, "
                           "then log in again.")
                .arg(QString::fromStdString(data_));
    }

    std::string data_;
    QString advice_;
};

TEST_F(RefusedUserRun, TheCoreKnowsTheStoreWasNotReadAndTheSaveFailed) {
    StoreLoader::Failure failure;
    const EventRows rows = StoreLoader::load(data_, nullptr, &failure);
    EXPECT_EQ(rows.size(), 0u);
    EXPECT_EQ(failure.path, data_);
    EXPECT_EQ(failure.error, EACCES);
    EXPECT_EQ(refusalAdvice(AccessFacts::of(data_), data_, failure.error), advice_);

    PipeClient pipe(data_ + "/" + paths::kPipeFileName);
    SettingsAccess settings(data_ + "/" + paths::kSettingsFileName, pipe);
    EXPECT_EQ(settings.readError(), EACCES);
    const Outcome saved = settings.saveSettings(defaultSettingsDocument());
    ASSERT_FALSE(saved.ok());
    EXPECT_TRUE(saved.reason().contains(QStringLiteral("Permission denied"))) << saved.reason().toStdString();
    EXPECT_TRUE(saved.reason().contains(advice_)) << saved.reason().toStdString();
}

TEST_F(RefusedUserRun, TheWindowSaysSoOnceAndTheHomePageDoesNotClaimAnEmptyStore) {
    AppDelegate app(ConsolePaths::inDirectory(data_));
    MainWindow window(app);
    std::vector<std::pair<QString, QString>> notices;
    window.setFailureNotice(
        [&](const QString& message, const QString& why) { notices.emplace_back(message, why); });
    QSignalSpy loaded(&app, &AppDelegate::storeLoaded);
    app.initializeLog();
    window.show();
    ASSERT_TRUE(loaded.wait(10000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return !notices.empty(); }, 5000));

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, QStringLiteral("Kestrelpoint could not read everything it shows."));
    const QString why = notices[0].second;
    EXPECT_TRUE(why.contains(QStringLiteral("The stored events could not be read"))) << why.toStdString();
    EXPECT_TRUE(why.contains(QStringLiteral("The settings could not be read"))) << why.toStdString();
    EXPECT_EQ(why.count(advice_), 1) << why.toStdString();
    auto* title = window.findChild<QLabel*>(QStringLiteral("eventsTitle"));
    ASSERT_NE(title, nullptr);
    EXPECT_EQ(title->text(), QStringLiteral("The stored events could not be read"));

    // A second load (the store loaded again) does not say it again.
    Q_EMIT app.storeLoaded();
    QTest::qWait(50);
    EXPECT_EQ(notices.size(), 1u);
}

} // namespace
} // namespace kp
