#include "DateFormatter.h"
#include "NamedControls.h"
#include "StoreChange.h"
#include "alerts/PopupAlerts.h"
#include "alerts/PopupView.h"
#include "alerts/PopupViewTitle.h"
#include "alerts/QtSoundPlayer.h"
#include "alerts/SoundPlayer.h"
#include "core/ConsoleState.h"
#include "core/PopupClose.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QGuiApplication>
#include <QMediaPlayer>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QTest>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace kp {
namespace {

using namespace std::chrono_literals;

struct RecordingSound : SoundPlayer {
    QStringList played;
    void play(const QString& path) override { played << path; }
};

const QStringList kAllSeverities{"Emergency", "Alert",         "Critical", "Error",  "Warning",
                                 "Notice",    "Informational", "Debug",    "Unknown"};
const PopupTimings kQuick{10ms, 40ms, 10ms};

std::vector<StoreChange> stored(const char* priority, const char* message) {
    return {{StoreChange::Kind::Set, "1765000000", priority, "10.0.0.1", message}};
}

// The alert popups of a console state, with sounds recorded and times shortened.
class Popups : public ::testing::Test {
protected:
    ConsoleState state;
    RecordingSound sound;
    QWidget mainWindow;
    PopupAlerts alerts{state, sound, &mainWindow, nullptr, kQuick, 1ms};
};

TEST_F(Popups, ThreeEventsShowThreePopupsOneAfterTheOther) {
    state.setPopupFields(1, QString(), kAllSeverities, {});
    int open = 0;
    int mostOpen = 0;
    int closed = 0;
    QStringList shown;
    QObject::connect(&alerts, &PopupAlerts::popupShown, [&](PopupView* popup) {
        shown << popup->details().section(QLatin1Char('\n'), -1);
        mostOpen = std::max(mostOpen, ++open);
        QObject::connect(popup, &QObject::destroyed, [&] {
            --open;
            ++closed;
        });
    });
    state.applyBatch(stored("Kernel.Emergency", "first"));
    state.applyBatch(stored("Local7.Debug", "second"));
    state.applyBatch(stored("Unknown", "third"));

    ASSERT_TRUE(QTest::qWaitFor([&] { return closed == 3; }, 20000));
    EXPECT_EQ(shown, (QStringList{"first", "second", "third"}));
    EXPECT_EQ(mostOpen, 1);
    EXPECT_TRUE(sound.played.isEmpty());
}

TEST_F(Popups, ASoundOnlyConfigurationPlaysAndShowsNothing) {
    state.setPopupFields(0, "/usr/share/sounds/alert.wav", kAllSeverities, {"Error", "Debug"});
    QSignalSpy popups(&alerts, &PopupAlerts::popupShown);
    state.applyBatch(stored("User.Error", "played"));
    state.applyBatch(stored("User.Notice", "not chosen for the sound"));
    state.applyBatch(stored("Local7.Debug", "played too"));
    ASSERT_TRUE(QTest::qWaitFor([&] { return sound.played.size() == 2; }, 10000));
    QTest::qWait(50); // a popup decided after the last sound would be posted by now
    EXPECT_EQ(sound.played, (QStringList{"/usr/share/sounds/alert.wav", "/usr/share/sounds/alert.wav"}));
    EXPECT_EQ(popups.count(), 0);
}

std::vector<StoreChange> many(int count, const char* priority) {
    std::vector<StoreChange> batch;
    for (int i = 0; i < count; ++i) {
        batch.push_back(
            {StoreChange::Kind::Set, "1765000000", priority, "10.0.0.1", "event " + std::to_string(i)});
    }
    return batch;
}

// Only what will pop up or sound takes room in the bounded queue, so a flood of other events
// cannot crowd out a chosen one; beyond the bound alerts are dropped, counted and announced.
TEST(PopupQueue, HoldsOnlyChosenEventsAndCountsWhatDoesNotFit) {
    ConsoleState state;
    RecordingSound sound;
    QWidget mainWindow;
    PopupAlerts alerts(state, sound, &mainWindow, nullptr, kQuick, 1ms, 3);
    state.setPopupFields(60, QString(), {"Emergency"}, {});
    QSignalSpy shown(&alerts, &PopupAlerts::popupShown);
    QSignalSpy dropped(&alerts, &PopupAlerts::alertsDropped);

    auto batch = many(100, "Local7.Debug");
    batch.push_back({StoreChange::Kind::Set, "1765000000", "Kernel.Emergency", "10.0.0.1", "chosen"});
    state.applyBatch(batch);
    ASSERT_TRUE(shown.wait(10000));
    QPointer<PopupView> first = shown.at(0).at(0).value<PopupView*>();
    EXPECT_EQ(first->details().section(QLatin1Char('\n'), -1), "chosen");
    EXPECT_EQ(dropped.count(), 0);

    // The first popup stays open and its event has left the queue: three of five fit.
    state.applyBatch(many(5, "Kernel.Emergency"));
    ASSERT_EQ(dropped.count(), 1);
    EXPECT_EQ(dropped.at(0).at(0).toULongLong(), 2u);
    EXPECT_EQ(alerts.dropped(), 2u);
    first->close();
}

TEST_F(Popups, APopupShowsTheEventInTheConsoleLevelsAndDisplayPattern) {
    SeverityLevels levels = state.levels();
    levels[static_cast<std::size_t>(Severity::Debug)] = 2;
    state.setLevels(levels);
    state.setDateFormat("yyyy-MM-dd HH:mm:ss");
    state.setPopupFields(60, QString(), {"Debug"}, {});
    QSignalSpy shown(&alerts, &PopupAlerts::popupShown);
    state.applyBatch(stored("Local7.Debug", "link down, port 4"));
    ASSERT_TRUE(shown.wait(10000));
    auto* popup = shown.at(0).at(0).value<PopupView*>();

    EXPECT_EQ(popup->header(), "Debug");
    EXPECT_EQ(popup->imageName(), "Severe");
    EXPECT_EQ(popup->title()->color(), PopupViewTitle::colorForLevel(2));
    const std::string date = DateFormatter::pattern("yyyy-MM-dd HH:mm:ss").format(1765000000);
    EXPECT_EQ(
        popup->details(),
        QStringLiteral("Date: %1\nPriority: Local7.Debug\nHost: 10.0.0.1\n\nMessage:\nlink down, port 4")
            .arg(QString::fromStdString(date)));
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(popup->fullGeometry().right(), area.right());
    EXPECT_EQ(popup->fullGeometry().bottom(), area.bottom());
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(popup->windowFlags().testFlag(Qt::WindowStaysOnTopHint));
    popup->close();
}

TEST_F(Popups, TheLinkOpensTheDetailWindowWithoutButtonsAndItOutlivesThePopup) {
    state.setPopupFields(60, QString(), kAllSeverities, {});
    QSignalSpy shown(&alerts, &PopupAlerts::popupShown);
    state.applyBatch(stored("Local7.Debug", "whole message"));
    ASSERT_TRUE(shown.wait(10000));
    QPointer<PopupView> popup = shown.at(0).at(0).value<PopupView*>();
    popup->popupAbout();
    QPointer<ScanViewEvent> detail = popup->detailWindow();
    ASSERT_FALSE(detail.isNull());
    EXPECT_TRUE(detail->isVisible());
    EXPECT_FALSE(detail->upButton()->isVisible());
    EXPECT_FALSE(detail->downButton()->isVisible());
    EXPECT_EQ(detail->shown().message, "whole message");

    popup->close();
    ASSERT_TRUE(QTest::qWaitFor([&] { return popup.isNull(); }, 5000));
    EXPECT_FALSE(detail.isNull());
    EXPECT_TRUE(detail->isVisible());
    detail->close();
}

TEST(PopupHeader, IsTheSeverityPartOfThePriorityText) {
    EXPECT_EQ(PopupView::headerText("Local7.Debug"), "Debug");
    EXPECT_EQ(PopupView::headerText("Loacl1.Informational"), "Informational");
    EXPECT_EQ(PopupView::headerText("Unknown"), "Unknown");
    EXPECT_EQ(PopupView::headerText(".Debug"), ".Debug");
}

TEST(PopupView, ClosingReleasesThePopupThreadEvenWithoutTheTimer) {
    auto settings = std::make_shared<PopupSettings>();
    settings->iPopupEvents = 3600;
    auto close = std::make_shared<PopupClose>();
    auto* popup =
        new PopupView({EventRow("1765000000", "User.Error", "h", "m"), settings}, close, kQuick, nullptr);
    popup->display();
    EXPECT_FALSE(close->released());
    popup->close();
    EXPECT_TRUE(close->released());
}

// "Learn more about this event..." is a button: the keyboard reaches and presses it, and so does a
// screen reader through the button's press action.
TEST(PopupView, TheLinkIsAButtonThatTheKeyboardAndAScreenReaderPress) {
    auto settings = std::make_shared<PopupSettings>();
    settings->iPopupEvents = 3600;
    QWidget owner;
    for (const bool byKeyboard : {true, false}) {
        SCOPED_TRACE(byKeyboard ? "keyboard" : "screen reader");
        auto close = std::make_shared<PopupClose>();
        QPointer<PopupView> popup = new PopupView(
            {EventRow("1765000000", "User.Error", "h", "the message"), settings}, close, kQuick, &owner);
        popup->display();
        test::expectNamedControls(*popup);
        auto* link = popup->findChild<QAbstractButton*>(QStringLiteral("popupAbout"));
        ASSERT_NE(link, nullptr);
        EXPECT_EQ(link->text(), "Learn more about this event...");
        EXPECT_TRUE(link->focusPolicy() & Qt::TabFocus);
        if (byKeyboard) {
            QTest::keyClick(link, Qt::Key_Space);
        } else {
            QAccessibleActionInterface* actions =
                QAccessible::queryAccessibleInterface(link)->actionInterface();
            ASSERT_NE(actions, nullptr);
            actions->doAction(QAccessibleActionInterface::pressAction());
        }
        ASSERT_TRUE(QTest::qWaitFor([&] { return popup->detailWindow() != nullptr; }, 5000));
        EXPECT_EQ(popup->detailWindow()->shown().message, "the message");
        test::expectNamedControls(*popup->detailWindow());
        popup->detailWindow()->close();
        popup->close();
    }
}

// The real player: a playable file is loaded and played, a missing one ends as invalid media,
// and neither shows anything.
TEST(QtSoundPlayer, PlaysAPlayableFileAndIgnoresAMissingOne) {
    const std::string path = (std::filesystem::temp_directory_path() / "kp-popup-sound-test.wav").string();
    {
        const std::uint32_t rate = 8000;
        const std::uint32_t samples = rate / 10;
        std::ofstream out(path, std::ios::binary);
        auto u32 = [&](std::uint32_t v) { out.write(reinterpret_cast<const char*>(&v), 4); };
        auto u16 = [&](std::uint16_t v) { out.write(reinterpret_cast<const char*>(&v), 2); };
        out.write("RIFF", 4);
        u32(36 + samples * 2);
        out.write("WAVEfmt ", 8);
        u32(16);
        u16(1);
        u16(1);
        u32(rate);
        u32(rate * 2);
        u16(2);
        u16(16);
        out.write("data", 4);
        u32(samples * 2);
        for (std::uint32_t i = 0; i < samples; ++i) {
            u16(static_cast<std::uint16_t>((i % 16 < 8) ? 4000 : -4000));
        }
    }
    QtSoundPlayer player;
    player.play(QString::fromStdString(path));
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            const auto status = player.player()->mediaStatus();
            return status == QMediaPlayer::BufferedMedia || status == QMediaPlayer::EndOfMedia;
        },
        10000))
        << player.player()->mediaStatus();

    player.play(QStringLiteral("/nonexistent/kestrelpoint.wav"));
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return player.player()->mediaStatus() == QMediaPlayer::InvalidMedia; }, 10000));
    std::filesystem::remove(path);
}

} // namespace
} // namespace kp
