/*
 * Drives the console's main window with simulated key presses to check its keyboard behaviour:
 * Ctrl+digit page switching, Delete on the events table, Ctrl+E export and the Tab order of each
 * page. The Keyboard fixture writes a three-event store, waits for the delegate to load it, then
 * builds, shows and activates the window. It plugs one RecordingPrompts into the scan and reports
 * pages, so dialogs are counted instead of shown, and the tests read those counts to see how far
 * each key got. TabChain reuses the fixture once per page, with reachedOrGroupReached counting a
 * radio group as a single stop.
 */
#include "CaseName.h"
#include "TempStore.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/UserPrompts.h"
#include "pages/ReportsView.h"
#include "pages/ScanView.h"

#include <QAbstractButton>
#include <QApplication>
#include <QButtonGroup>
#include <QComboBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

namespace kp {
namespace {

using testing::TempStore;

// Records what the page asked and answers yes, without a file name.
struct RecordingPrompts : UserPrompts {
    // Each counter counts calls to one prompt: allChecks to noEventsSelected, confirmations to
    // confirmDeletion and fileDialogs to exportFileName.
    int allChecks = 0;
    int confirmations = 0;
    int fileDialogs = 0;
    bool noEventsSelected(QWidget*, const QString&) override {
        ++allChecks;
        return false;
    }
    bool confirmDeletion(QWidget*, bool) override {
        ++confirmations;
        // Every confirmation answers yes, so a Delete that reaches this prompt goes on to remove
        // the rows.
        return true;
    }
    QString exportFileName(QWidget*) override {
        ++fileDialogs;
        // The empty name ends the export there; only the count shows that the page asked for a
        // file.
        return {};
    }
    bool choosePrinter(QWidget*, QPrinter&) override { return false; }
};

// A console window on screen (offscreen) and active, over a store of three events.
class Keyboard : public ::testing::Test {
protected:
    void SetUp() override {
        // Column 3 of the table holds the last field of each event, which the Delete test reads
        // back.
        store.writeEvents("2026-12-07.log", {{"1796644800", "Local7.Debug", "10.0.0.1", "link up"},
                                             {"1796644801", "User.Error", "10.0.0.2", "disk full"},
                                             {"1796644802", "Mail.Notice", "mail", "queued"}});
        // The spy exists before initializeLog, so a storeLoaded emitted during the call is still
        // caught; the wait gives up after ten seconds.
        QSignalSpy loaded(&app, &AppDelegate::storeLoaded);
        app.initializeLog();
        ASSERT_TRUE(loaded.wait(10000));
        // The window is built only after the store has loaded, so its pages start with all three
        // events.
        window = std::make_unique<MainWindow>(app);
        // The recorder is installed before the window is shown, so no key can raise a real dialog.
        scan().setPrompts(prompts);
        static_cast<ReportsView*>(window->page(kReportsPage))->setPrompts(prompts);
        window->show();
        // Key clicks and shortcuts need an active window; without this wait the first keyClick
        // could be lost.
        ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    }

    ScanView& scan() const { return *static_cast<ScanView*>(window->page(kScanPage)); }
    // Reads the index of the first QStackedWidget found in the window, which the tests take as the
    // page being shown.
    int shownPage() const { return window->findChild<QStackedWidget*>()->currentIndex(); }

    TempStore store;
    // Declared after store, so the store and its path exist when the delegate is built.
    AppDelegate app{ConsolePaths::inDirectory(store.path())};
    std::unique_ptr<MainWindow> window;
    RecordingPrompts prompts;
};

TEST_F(Keyboard, CtrlOneToFourSwitchPages) {
    // The list ends with Ctrl+1, so the home page is checked after a switch away from it and not
    // just as the start page.
    for (const auto& [key, page] : {std::pair{Qt::Key_2, kScanPage}, std::pair{Qt::Key_3, kReportsPage},
                                    std::pair{Qt::Key_4, kToolsPage}, std::pair{Qt::Key_1, kHomePage}}) {
        QTest::keyClick(window.get(), key, Qt::ControlModifier);
        EXPECT_EQ(shownPage(), page) << page;
    }
}

TEST_F(Keyboard, DeleteOnTheTableDeletesTheSelectedRowsAfterConfirmation) {
    window->showPage(kScanPage);
    QTableView& table = *scan().tableView();
    table.setFocus();
    QTest::keyClick(&table, Qt::Key_Delete); // nothing selected: nothing asked, nothing gone
    EXPECT_EQ(prompts.allChecks + prompts.confirmations, 0);
    EXPECT_EQ(table.model()->rowCount(), 3);

    table.selectRow(1);
    // One selected row gives exactly one confirmation, and after it two rows remain.
    QTest::keyClick(&table, Qt::Key_Delete);
    EXPECT_EQ(prompts.confirmations, 1);
    ASSERT_EQ(table.model()->rowCount(), 2);
    // The row at index 1 after the deletion is checked by its text.
    EXPECT_EQ(table.model()->index(1, 3).data().toString(), "link up");

    // In the search field the key edits the text.
    scan().searchField()->setText("lin");
    scan().searchField()->setFocus();
    scan().searchField()->setCursorPosition(0);
    // A row is selected while the field has focus, so a Delete taken by the table would raise a
    // second confirmation.
    table.selectRow(0);
    QTest::keyClick(scan().searchField(), Qt::Key_Delete);
    // With the cursor at 0, Delete removes the first character: "lin" becomes "in".
    EXPECT_EQ(scan().searchField()->text(), "in");
    EXPECT_EQ(prompts.confirmations, 1);
}

TEST_F(Keyboard, CtrlEExportsFromTheEventsAndReportsPages) {
    window->showPage(kScanPage);
    scan().tableView()->setFocus();
    // A selected row lets the export reach the file name prompt.
    scan().tableView()->selectRow(0);
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(prompts.fileDialogs, 1);
    window->showPage(kReportsPage);
    auto& reports = *static_cast<ReportsView*>(window->page(kReportsPage));
    reports.reportName()->setCurrentIndex(Report::ByHost);
    reports.reportNameSelected();
    // The spy is made before the click, so a report finished during the click is not missed.
    QSignalSpy ready(&reports, &ReportsView::reportReady);
    reports.reportDisplay()->click();
    ASSERT_TRUE(ready.wait(10000));
    reports.tableView()->setFocus();
    // Sent to the window, not the table, so the shortcut is resolved at window level on the
    // reports page as well.
    QTest::keyClick(window.get(), Qt::Key_E, Qt::ControlModifier);
    EXPECT_EQ(prompts.fileDialogs, 2);
}

// The radio buttons of one group are one stop of the chain, as in every Qt window: Tab reaches the
// checked one, the arrow keys the others.
bool reachedOrGroupReached(const QWidget* w, const std::set<QWidget*>& reached) {
    const auto* radio = qobject_cast<const QRadioButton*>(w);
    // A widget that was reached, or any widget that is not a radio button, is judged by membership
    // alone.
    if (reached.count(const_cast<QWidget*>(w)) == 1 || radio == nullptr) {
        return reached.count(const_cast<QWidget*>(w)) == 1;
    }
    // An unreached radio passes if a reached radio has the same parent and is in the same
    // QButtonGroup, or, when it has no group, if the reached one is auto-exclusive.
    return std::any_of(reached.begin(), reached.end(), [radio](QWidget* other) {
        const auto* r = qobject_cast<const QRadioButton*>(other);
        return r != nullptr && r->parentWidget() == radio->parentWidget() &&
               (radio->group() != nullptr ? r->group() == radio->group() : r->autoExclusive());
    });
}

// Every control of a page that takes focus at all is reached by pressing Tab from its first one:
// no table keeps Tab to itself, and no control is left out of the chain.
class TabChain : public Keyboard, public ::testing::WithParamInterface<int> {};

TEST_P(TabChain, ReachesEveryControlOfThePage) {
    window->showPage(GetParam());
    QApplication::processEvents();
    const QWidget* page = window->page(GetParam());
    std::vector<QWidget*> controls;
    // A control is a visible, enabled widget that takes Tab focus and has no focus proxy, because
    // a proxied widget hands its focus to the proxy.
    for (QWidget* w : page->findChildren<QWidget*>()) {
        if (w->isVisibleTo(window.get()) && w->isEnabled() &&
            (w->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && w->focusProxy() == nullptr) {
            controls.push_back(w);
        }
    }
    ASSERT_FALSE(controls.empty());
    // The chain starts from the first control in findChildren order.
    controls.front()->setFocus(Qt::TabFocusReason);
    std::set<QWidget*> reached{QApplication::focusWidget()};
    // Three presses per control plus ten runs the chain around more than once; five controls give
    // 25 presses.
    for (std::size_t step = 0; step < controls.size() * 3 + 10; ++step) {
        // The key goes to whatever has focus now, so a table that kept Tab to itself would stop
        // the walk.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        reached.insert(QApplication::focusWidget());
    }
    for (QWidget* w : controls) {
        EXPECT_TRUE(reachedOrGroupReached(w, reached))
            << w->metaObject()->className() << " " << w->objectName().toStdString();
    }
}

// Each page in the list runs as its own test case.
INSTANTIATE_TEST_SUITE_P(Pages, TabChain,
                         ::testing::Values(kHomePage, kScanPage, kReportsPage, kToolsPage, kOptionsPage,
                                           kActionsPage, kExportPage));

} // namespace
} // namespace kp
