/*
 * Builds a MainWindow over an AppDelegate whose console paths lie in a fresh temporary directory,
 * then checks it. The checks cover page order, toolbar navigation by mouse and by accessible
 * toggle, settings pages returning to the page that opened them, the help menu and its two views,
 * the dropped-alert count on the status line, and accessible naming of controls. gtest makes a new
 * fixture for each test, so the directory, delegate and window are new each time and no settings
 * carry over between tests. Pages are addressed by the k...Page index constants, which the window
 * reports through page() and currentPage().
 */
#include "NamedControls.h"
#include "app/AppDelegate.h"
#include "app/ConsolePage.h"
#include "app/MainWindow.h"
#include "pages/AboutView.h"
#include "pages/HelpView.h"
#include "pages/HomeView.h"
#include "pages/ReportsView.h"
#include "pages/ScanView.h"
#include "settings/ToolsView.h"
#include "settings/ToolsViewActions.h"
#include "settings/ToolsViewExport.h"
#include "settings/ToolsViewOptions.h"

#include <QAccessible>
#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QStatusBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kp {
namespace {

using test::expectNamedControls;

class MainWindowTest : public ::testing::Test {
protected:
    // Members are built before SetUp runs, so the delegate and window already exist over the
    // directory's path here; an invalid directory fails the test before any check can pass against
    // it.
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    // Declaration order matters: dir_ must exist before app_ reads its path, and app_ before
    // window_ takes it. Destruction runs in reverse, so the window goes first and the directory
    // last.
    QTemporaryDir dir_;
    AppDelegate app_{ConsolePaths::inDirectory(dir_.path().toStdString())};
    MainWindow window_{app_};
};

// qobject_cast gives null both for a missing page and for a page of another type, so either case
// makes this false.
template <typename Page> bool pageIs(const MainWindow& window, int index) {
    return qobject_cast<Page*>(window.page(index)) != nullptr;
}

// Pins each index constant to its page type, and checks that a new window starts on Home.
TEST_F(MainWindowTest, HoldsTheSevenPagesInTheirOrder) {
    EXPECT_TRUE(pageIs<HomeView>(window_, kHomePage));
    EXPECT_TRUE(pageIs<ScanView>(window_, kScanPage));
    EXPECT_TRUE(pageIs<ReportsView>(window_, kReportsPage));
    EXPECT_TRUE(pageIs<ToolsView>(window_, kToolsPage));
    EXPECT_TRUE(pageIs<ToolsViewOptions>(window_, kOptionsPage));
    EXPECT_TRUE(pageIs<ToolsViewActions>(window_, kActionsPage));
    EXPECT_TRUE(pageIs<ToolsViewExport>(window_, kExportPage));
    EXPECT_EQ(window_.currentPage(), kHomePage);
}

TEST_F(MainWindowTest, TheToolbarSelectsTheFourMainPages) {
    window_.show();
    struct Case {
        const char* button;
        int page;
    };
    // Home comes last because the window starts on Home: in this order each click moves to a page
    // other than the current one, so each check shows the click did something.
    for (const Case& c : {Case{"scanButton", kScanPage}, Case{"reportsButton", kReportsPage},
                          Case{"toolsButton", kToolsPage}, Case{"homeButton", kHomePage}}) {
        auto* button = window_.findChild<QToolButton*>(QLatin1String(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(window_.currentPage(), c.page) << c.button;
        // The clicked button stays checked, so the toolbar marks the page on screen.
        EXPECT_TRUE(button->isChecked()) << c.button;
    }
}

// A screen reader toggles a page button rather than clicking it; the toggle shows the page too,
// and toggling the button of the page on screen leaves it shown and marked.
TEST_F(MainWindowTest, ToolbarButtonsToggledThroughTheirAccessibleActionShowTheirPages) {
    window_.show();
    struct Case {
        const char* button;
        int page;
    };
    // toolsButton is listed twice in a row; the second toggle acts on the button of the page
    // already shown.
    for (const Case& c :
         {Case{"scanButton", kScanPage}, Case{"reportsButton", kReportsPage}, Case{"toolsButton", kToolsPage},
          Case{"toolsButton", kToolsPage}, Case{"homeButton", kHomePage}}) {
        auto* button = window_.findChild<QToolButton*>(QLatin1String(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        QAccessibleActionInterface* actions =
            QAccessible::queryAccessibleInterface(button)->actionInterface();
        ASSERT_NE(actions, nullptr) << c.button;
        // The button must offer the toggle action, or the test stops for that button.
        ASSERT_TRUE(actions->actionNames().contains(QAccessibleActionInterface::toggleAction())) << c.button;
        actions->doAction(QAccessibleActionInterface::toggleAction());
        // processEvents lets any queued handling of the toggle run before the page and buttons are
        // read.
        QCoreApplication::processEvents();
        EXPECT_EQ(window_.currentPage(), c.page) << c.button;
        EXPECT_TRUE(button->isChecked()) << c.button;
        // Only one page button may be checked at a time: every other one must be unchecked after
        // the toggle.
        for (const char* other : {"homeButton", "scanButton", "reportsButton", "toolsButton"}) {
            if (QLatin1String(other) != QLatin1String(c.button)) {
                EXPECT_FALSE(window_.findChild<QToolButton*>(QLatin1String(other))->isChecked()) << other;
            }
        }
    }
    // On a settings page the Tools button is marked already; a click takes the window to the tools.
    window_.showPage(kOptionsPage, kToolsPage);
    auto* tools = window_.findChild<QToolButton*>(QLatin1String("toolsButton"));
    EXPECT_TRUE(tools->isChecked());
    // click() on a button that is already checked must still switch the window to the tools page.
    tools->click();
    EXPECT_EQ(window_.currentPage(), kToolsPage);
}

// Leaves a settings page by one of its foot buttons. Save is enabled by an edit; which edit does
// not matter for where the page returns to.
void leaveBy(ConsolePage& page, const char* button) {
    // An ASSERT in a void helper returns only from the helper, so the calling test goes on after a
    // missing button, with the failure recorded.
    auto* found = page.findChild<QPushButton*>(QLatin1String(button));
    ASSERT_NE(found, nullptr) << button;
    found->setEnabled(true);
    QTest::mouseClick(found, Qt::LeftButton);
}

TEST_F(MainWindowTest, SettingsPagesReturnToThePageThatOpenedThem) {
    window_.show();
    struct Case {
        const char* link;
        int page;
    };
    // Both ways out of a settings page are covered, and each must go back to the same opener.
    for (const char* button : {"cancelButton", "saveButton"}) {
        for (const Case& c : {Case{"toolsOptions", kOptionsPage}, Case{"toolsActions", kActionsPage},
                              Case{"toolsExport", kExportPage}}) {
            // Tools() puts the window on the tools page, so each link is found on and clicked from
            // there.
            window_.Tools();
            auto* link = window_.page(kToolsPage)->findChild<QPushButton*>(QLatin1String(c.link));
            ASSERT_NE(link, nullptr) << c.link;
            QTest::mouseClick(link, Qt::LeftButton);
            EXPECT_EQ(window_.currentPage(), c.page) << c.link;
            // parentTab records which page opened the settings page; leaving goes back to it.
            EXPECT_EQ(window_.page(c.page)->parentTab(), kToolsPage);
            leaveBy(*window_.page(c.page), button);
            EXPECT_EQ(window_.currentPage(), kToolsPage) << c.link << " " << button;
        }
        // Opened from the events page, the options page returns there.
        window_.Scan();
        // Emitting the scan page's request signal opens the options page with the scan page as its
        // opener, with no link clicked.
        Q_EMIT window_.page(kScanPage)->pageRequested(kOptionsPage, kScanPage);
        EXPECT_EQ(window_.currentPage(), kOptionsPage);
        leaveBy(*window_.page(kOptionsPage), button);
        EXPECT_EQ(window_.currentPage(), kScanPage) << button;
    }
}

TEST_F(MainWindowTest, HelpDropDownOffersHelpAndAbout) {
    auto* dropDown = window_.findChild<QToolButton*>("helpDropDown");
    ASSERT_NE(dropDown, nullptr);
    QMenu* menu = dropDown->menu();
    ASSERT_NE(menu, nullptr);
    // The menu is pinned exactly: two items around one separator, neither with a keyboard
    // shortcut.
    EXPECT_EQ(menu->title(), "Menu");
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Kestrelpoint Help...");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "About Kestrelpoint...");
    EXPECT_TRUE(actions[0]->shortcut().isEmpty() && actions[2]->shortcut().isEmpty());

    window_.show();
    actions[0]->trigger();
    // findChild searches the window's children, so the triggered help view must be parented to the
    // window.
    auto* help = window_.findChild<HelpView*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    // The help text must name the server program.
    EXPECT_TRUE(help->findChild<QTextEdit*>("helpText")->toPlainText().contains("KestrelpointSrv"));

    actions[2]->trigger();
    auto* about = window_.findChild<AboutView*>();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->findChild<QLabel*>("aboutLink")->text().contains(AboutView::kWebSite));
    // The about view's close button must hide it.
    QTest::mouseClick(about->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
}

// Alerts dropped from the full popup queue are said on the status line, next to what else it says.
TEST_F(MainWindowTest, TheStatusLineSaysHowManyAlertsWereNotShown) {
    // The message is read before the count is set, so the check can show that the count is added
    // after the existing text rather than replacing it.
    const QString before = window_.statusBar()->currentMessage();
    EXPECT_FALSE(before.contains("Alerts not shown"));
    window_.showDroppedAlerts(1234);
    const QString message = window_.statusBar()->currentMessage();
    EXPECT_TRUE(message.contains("Alerts not shown: 1234")) << message.toStdString();
    EXPECT_TRUE(message.startsWith(before)) << message.toStdString();
}

TEST_F(MainWindowTest, EveryControlIsNamedForAssistiveTools) {
    window_.show();
    // About and Help are opened first so their views exist as children of the window and are
    // covered by the checks.
    window_.About();
    window_.Help();
    expectNamedControls(window_);
    for (QWidget* dialog : {static_cast<QWidget*>(window_.findChild<AboutView*>()),
                            static_cast<QWidget*>(window_.findChild<HelpView*>())}) {
        ASSERT_NE(dialog, nullptr);
        // Each dialog's accessible description must equal its object name.
        EXPECT_EQ(dialog->accessibleDescription(), dialog->objectName());
        expectNamedControls(*dialog);
    }
    // The accessible name stays the visible label.
    auto* home = window_.findChild<QToolButton*>("homeButton");
    EXPECT_EQ(home->text(), "Home");
    // An empty accessible name also passes, because Qt's button accessibility then reports the
    // button's text.
    EXPECT_TRUE(home->accessibleName().isEmpty() || home->accessibleName() == "Home");
}

} // namespace
} // namespace kp
