#include "AboutView.h"
#include "AppDelegate.h"
#include "ConsolePage.h"
#include "HelpView.h"
#include "HomeView.h"
#include "MainWindow.h"
#include "ReportsView.h"
#include "ScanView.h"
#include "ToolsView.h"
#include "ToolsViewActions.h"
#include "ToolsViewExport.h"
#include "ToolsViewOptions.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTabBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTextEdit>
#include <QToolButton>

#include <gtest/gtest.h>

namespace kp {
namespace {

class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(dir_.isValid()); }

    QTemporaryDir dir_;
    AppDelegate app_{ConsolePaths::inDirectory(dir_.path().toStdString())};
    MainWindow window_{app_};
};

template <typename Page> bool pageIs(const MainWindow& window, int index) {
    return qobject_cast<Page*>(window.page(index)) != nullptr;
}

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
    for (const Case& c : {Case{"scanButton", kScanPage}, Case{"reportsButton", kReportsPage},
                          Case{"toolsButton", kToolsPage}, Case{"homeButton", kHomePage}}) {
        auto* button = window_.findChild<QToolButton*>(QLatin1String(c.button));
        ASSERT_NE(button, nullptr) << c.button;
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(window_.currentPage(), c.page) << c.button;
        EXPECT_TRUE(button->isChecked()) << c.button;
    }
}

TEST_F(MainWindowTest, SettingsPagesReturnToThePageThatOpenedThem) {
    window_.show();
    struct Case {
        const char* link;
        int page;
    };
    for (const Case& c : {Case{"toolsOptions", kOptionsPage}, Case{"toolsActions", kActionsPage},
                          Case{"toolsExport", kExportPage}}) {
        window_.Tools();
        QTest::mouseClick(window_.page(kToolsPage)->findChild<QPushButton*>(QLatin1String(c.link)),
                          Qt::LeftButton);
        EXPECT_EQ(window_.currentPage(), c.page) << c.link;
        EXPECT_EQ(window_.page(c.page)->parentTab(), kToolsPage);
        QTest::mouseClick(window_.page(c.page)->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
        EXPECT_EQ(window_.currentPage(), kToolsPage) << c.link;
    }
    // Opened from the events page, the options page returns there.
    window_.Scan();
    Q_EMIT window_.page(kScanPage)->pageRequested(kOptionsPage, kScanPage);
    EXPECT_EQ(window_.currentPage(), kOptionsPage);
    QTest::mouseClick(window_.page(kOptionsPage)->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    EXPECT_EQ(window_.currentPage(), kScanPage);
}

TEST_F(MainWindowTest, HelpDropDownOffersHelpAndAbout) {
    auto* dropDown = window_.findChild<QToolButton*>("helpDropDown");
    ASSERT_NE(dropDown, nullptr);
    QMenu* menu = dropDown->menu();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(menu->title(), "Menu");
    const auto actions = menu->actions();
    ASSERT_EQ(actions.size(), 3);
    EXPECT_EQ(actions[0]->text(), "Kestrelpoint Help...");
    EXPECT_TRUE(actions[1]->isSeparator());
    EXPECT_EQ(actions[2]->text(), "About Kestrelpoint...");
    EXPECT_TRUE(actions[0]->shortcut().isEmpty() && actions[2]->shortcut().isEmpty());

    window_.show();
    actions[0]->trigger();
    auto* help = window_.findChild<HelpView*>();
    ASSERT_NE(help, nullptr);
    EXPECT_TRUE(help->isVisible());
    EXPECT_TRUE(help->findChild<QTextEdit*>("helpText")->toPlainText().contains("KestrelpointSrv"));

    actions[2]->trigger();
    auto* about = window_.findChild<AboutView*>();
    ASSERT_NE(about, nullptr);
    EXPECT_TRUE(about->isVisible());
    EXPECT_TRUE(about->findChild<QLabel*>("aboutLink")->text().contains(AboutView::kWebSite));
    QTest::mouseClick(about->findChild<QPushButton*>("closeButton"), Qt::LeftButton);
    EXPECT_FALSE(about->isVisible());
}

// Parts of composite controls that Qt builds (a table's header, a spin box's editor) are named by Qt.
bool isInsideCompositeControl(const QWidget* widget, const QWidget* top) {
    for (const QWidget* p = widget->parentWidget(); p != nullptr && p != top; p = p->parentWidget()) {
        if (p->objectName().startsWith(QLatin1String("qt_")) || qobject_cast<const QAbstractItemView*>(p) ||
            qobject_cast<const QAbstractSpinBox*>(p) || qobject_cast<const QComboBox*>(p) ||
            qobject_cast<const QTabBar*>(p) || qobject_cast<const QTextEdit*>(p) ||
            qobject_cast<const QPlainTextEdit*>(p)) {
            return true;
        }
    }
    return false;
}

// The menu bar's overflow menu belongs to Qt, not to any of the bar's own menus.
bool isMenuBarOverflow(const QWidget* w) {
    const auto* menu = qobject_cast<const QMenu*>(w);
    const auto* bar = menu != nullptr ? qobject_cast<const QMenuBar*>(menu->parentWidget()) : nullptr;
    return bar != nullptr && !bar->actions().contains(menu->menuAction());
}

bool isControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QMenu*>(w) ||
           (qobject_cast<const QAbstractItemView*>(w) && !qobject_cast<const QHeaderView*>(w)) ||
           (qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QScrollBar*>(w));
}

// Every control of a window carries its field name as object name and as accessible description,
// which is how checks over the accessibility bus find it.
void expectNamedControls(const QWidget& top) {
    int controls = 0;
    for (const QWidget* w : top.findChildren<QWidget*>()) {
        if (!isControl(w) || isInsideCompositeControl(w, &top) || w->objectName().startsWith("qt_") ||
            isMenuBarOverflow(w)) {
            continue;
        }
        ++controls;
        const QString where =
            QStringLiteral("%1 \"%2\" in %3")
                .arg(QLatin1String(w->metaObject()->className()),
                     qobject_cast<const QLabel*>(w) ? qobject_cast<const QLabel*>(w)->text()
                                                    : w->accessibleName(),
                     top.objectName()) +
            QStringLiteral(" under %1").arg(w->parentWidget() ? w->parentWidget()->objectName() : QString());
        EXPECT_FALSE(w->objectName().isEmpty()) << where.toStdString();
        EXPECT_EQ(w->accessibleDescription(), w->objectName()) << where.toStdString();
    }
    EXPECT_GT(controls, 0) << top.objectName().toStdString();
}

TEST_F(MainWindowTest, EveryControlIsNamedForAssistiveTools) {
    window_.show();
    window_.About();
    window_.Help();
    expectNamedControls(window_);
    for (QWidget* dialog : {static_cast<QWidget*>(window_.findChild<AboutView*>()),
                            static_cast<QWidget*>(window_.findChild<HelpView*>())}) {
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(dialog->accessibleDescription(), dialog->objectName());
        expectNamedControls(*dialog);
    }
    // The accessible name stays the visible label.
    auto* home = window_.findChild<QToolButton*>("homeButton");
    EXPECT_EQ(home->text(), "Home");
    EXPECT_TRUE(home->accessibleName().isEmpty() || home->accessibleName() == "Home");
}

} // namespace
} // namespace kp
