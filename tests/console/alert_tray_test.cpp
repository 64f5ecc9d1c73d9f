/*
 * Tests the console's alert tray against a real main window and app delegate built over a
 * temporary directory. Closing the window defers to a close-hides predicate. Where no system tray
 * is available, closing ends the console even with the keep-running option set. The tray's level
 * is the worst configured level among events from the last hour.
 */
#include "Settings.h"
#include "StoreChange.h"
#include "alerts/AlertTray.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/ConsoleState.h"

#include <QSystemTrayIcon>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <string>

namespace kp {
namespace {

// A fixed epoch-seconds date for the events. Refresh times are offsets from it: 60 s later lies
// inside the hour, two hours later lies outside it.
constexpr std::int64_t kT = 1765000020;

class AlertTrayTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        window_.show();
    }

    QTemporaryDir dir_;
    // dir_ is declared before app_ and window_. Members initialize in declaration order, so the
    // directory path exists when the delegate and window are built from it.
    AppDelegate app_{ConsolePaths::inDirectory(dir_.path().toStdString())};
    MainWindow window_{app_};
};

// The window's seam: what the close asks decides, whatever the tray.
TEST_F(AlertTrayTest, ClosingHidesTheWindowOnlyWhenTheSeamSaysSo) {
    for (const bool hides : {true, false}) {
        window_.show();
        window_.setCloseHides([hides] { return hides; });
        // close() returns true when the window accepted the close, so a hiding close reports
        // false. The window ends up invisible in both cases.
        EXPECT_EQ(window_.close(), !hides) << hides;
        EXPECT_FALSE(window_.isVisible()) << hides;
    }
}

// The offscreen platform has no tray: the option cannot leave the console running where nobody
// could reach it again.
TEST_F(AlertTrayTest, WithoutATrayClosingEndsTheConsoleEvenWithTheOptionOn) {
    ASSERT_FALSE(QSystemTrayIcon::isSystemTrayAvailable());
    app_.state().setTrayKeepRunning(true);
    AlertTray tray(app_.state(), &window_);
    window_.setCloseHides([&tray] { return tray.keepsRunning(); });

    EXPECT_FALSE(tray.present());
    EXPECT_TRUE(window_.close());
}

TEST_F(AlertTrayTest, ShowsTheWorstLevelOfTheStatesLastHour) {
    ConsoleState& state = app_.state();
    // Emergency maps to level 2 and Warning to level 1. Keys the document lacks read as 0.
    state.loadSettings(nlohmann::json::object({{"severityEmergency", 2}, {"severityWarning", 1}}));
    AlertTray tray(state, &window_);
    const std::string at = std::to_string(kT);
    state.applyBatch({{StoreChange::Kind::Set, at, "User.Warning", "web01", "slow"},
                      {StoreChange::Kind::Set, at, "Kernel.Emergency", "web01", "down"}});

    // At kT+60 both events are within the hour, so the worst of levels 1 and 2 gives 2. At kT+7200
    // both are older than an hour, so the level drops to 0.
    tray.refresh(kT + 60);
    EXPECT_EQ(tray.level(), 2);
    tray.refresh(kT + 2 * 3600);
    EXPECT_EQ(tray.level(), 0);
}

} // namespace
} // namespace kp
