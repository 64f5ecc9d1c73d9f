/*
 * Builds the main window and routes page changes. The seven pages sit in a stack at their
 * PageIndex positions and ask for pages through pageRequested, which reaches showPage. Four
 * checkable actions, shared by the toolbar and the View menu, form one action group in which the
 * three settings pages mark Tools. showPage runs the page's willAppear before switching, then
 * checks the matching action. The status line is rebuilt from the delegate's loading, store and
 * subscription state and the count of dropped alerts.
 */
#include "app/MainWindow.h"

#include "app/AppDelegate.h"
#include "core/SeverityImages.h"
#include "pages/AboutView.h"
#include "pages/HelpView.h"
#include "pages/HomeView.h"
#include "pages/ReportsView.h"
#include "pages/ScanView.h"
#include "settings/ToolsView.h"
#include "settings/ToolsViewActions.h"
#include "settings/ToolsViewExport.h"
#include "settings/ToolsViewOptions.h"
#include "widgets/ControlName.h"
#include "widgets/ViewBar.h"

#include <QAction>
#include <QActionGroup>
#include <QApplication>
#include <QCloseEvent>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStackedWidget>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace kp {

MainWindow::MainWindow(AppDelegate& app, QWidget* parent)
    : QMainWindow(parent), app_(app), failureNotice_(failureOver(this)) {
    setWindowTitle(QStringLiteral("Kestrelpoint"));
    setWindowIcon(severity_images::image("Normal"));
    nameControl(this, QStringLiteral("mainWindow"));
    setMinimumSize(820, 620);

    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("centralWidget"));
    auto* centralLayout = new QVBoxLayout(central);
    centralLayout->setContentsMargins(0, 0, 0, 0);
    centralLayout->setSpacing(0);
    auto* bar = new ViewBar(central);
    nameControl(bar, QStringLiteral("viewBar"));
    stack_ = new QStackedWidget(central);
    nameControl(stack_, QStringLiteral("pages"));
    centralLayout->addWidget(bar);
    centralLayout->addWidget(stack_, 1);
    setCentralWidget(central);

    // addPage fills pages_ at the given index, so a page must be added before showPage or page()
    // can reach it; inserting in ascending order keeps stack positions equal to the indexes.
    addPage(kHomePage, new HomeView(app_, stack_));
    addPage(kScanPage, new ScanView(app_, stack_));
    addPage(kReportsPage, new ReportsView(app_, stack_));
    addPage(kToolsPage, new ToolsView(app_, stack_));
    addPage(kOptionsPage, new ToolsViewOptions(app_, stack_));
    addPage(kActionsPage, new ToolsViewActions(app_, stack_));
    addPage(kExportPage, new ToolsViewExport(app_, stack_));

    buildActions();
    nameControl(statusBar(), QStringLiteral("statusLine"));
    connect(&app_, &AppDelegate::storeLoaded, this, &MainWindow::showConnectionState);
    // Queued: the window is on screen, and every page has taken the loaded store, before the box.
    connect(&app_, &AppDelegate::storeLoaded, this, &MainWindow::showUnreadableParts, Qt::QueuedConnection);
    // Sets the status line at once, before any load finishes, for example to the loading note.
    showConnectionState();
    showPage(kHomePage);
}

void MainWindow::addPage(int index, ConsolePage* page) {
    // at() throws std::out_of_range for an index outside the seven slots instead of writing past
    // the array.
    pages_.at(static_cast<std::size_t>(index)) = page;
    stack_->insertWidget(index, page);
    connect(page, &ConsolePage::pageRequested, this, &MainWindow::showPage);
}

void MainWindow::buildActions() {
    auto* toolbar = addToolBar(tr("Navigation"));
    nameControl(toolbar, QStringLiteral("mainToolbar"));
    toolbar->setMovable(false);
    toolbar->setToolButtonStyle(Qt::ToolButtonTextOnly);
    QMenu* viewMenu = buildNavigation(toolbar);
    buildHelp(toolbar);

    auto* quitAction = new QAction(tr("&Quit"), this);
    quitAction->setObjectName(QStringLiteral("quitAction"));
    quitAction->setShortcut(QKeySequence::Quit);
    connect(quitAction, &QAction::triggered, this, &MainWindow::close);
    // Inserted before the View menu, which buildNavigation has already added, so File comes first
    // in the menu bar.
    auto* fileMenu = menuBar()->insertMenu(viewMenu->menuAction(), new QMenu(tr("&File"), this))->menu();
    nameControl(fileMenu, QStringLiteral("fileMenu"), tr("File"));
    fileMenu->addAction(quitAction);
    nameControl(menuBar(), QStringLiteral("menuBar"));
}

QMenu* MainWindow::buildNavigation(QToolBar* toolbar) {
    navigationGroup_ = new QActionGroup(this);
    struct Item {
        QString text;
        const char* name;
        int page;
    };
    const std::array<Item, 4> items{{{tr("Home"), "homeButton", kHomePage},
                                     {tr("Events"), "scanButton", kScanPage},
                                     {tr("Reports"), "reportsButton", kReportsPage},
                                     {tr("Tools"), "toolsButton", kToolsPage}}};
    auto* viewMenu = menuBar()->addMenu(tr("&View"));
    nameControl(viewMenu, QStringLiteral("viewMenu"), tr("View"));
    for (std::size_t i = 0; i < items.size(); ++i) {
        auto* action = new QAction(items[i].text, this);
        action->setObjectName(QLatin1String(items[i].name));
        action->setCheckable(true);
        // Gives Ctrl+1 to Ctrl+4 in item order, using the fact that Qt::Key_1 to Key_4 are
        // consecutive key codes.
        action->setShortcut(QKeySequence(Qt::CTRL | static_cast<Qt::Key>(Qt::Key_1 + static_cast<int>(i))));
        navigationGroup_->addAction(action);
        const int index = items[i].page;
        // A screen reader toggles the tool button rather than clicking it, which checks the action
        // without triggering it: a checked action shows its page whichever way it was checked.
        connect(action, &QAction::toggled, this, [this, index](bool checked) {
            // The comparison keeps a settings page on screen: on the options page, checking Tools
            // gives navigationIndex 3, which equals the Tools index, so nothing changes.
            if (checked && navigationIndex(currentPage()) != index) {
                showPage(index);
            } else if (!checked) {
                // Unchecking the button of the page on screen leaves no button marked; the mark goes
                // back once the group has settled (an uncheck also comes before every other check).
                QMetaObject::invokeMethod(this, &MainWindow::markCurrentPage, Qt::QueuedConnection);
            }
        });
        // Triggering the checked action of the page's group (Tools on a settings page) leaves it
        // checked, so only the trigger can take the window back to the page itself.
        connect(action, &QAction::triggered, this, [this, index] {
            // Compares the page itself, not its button: on the options page (4) the Tools trigger
            // has index 3, so it shows the tools page.
            if (currentPage() != index) {
                showPage(index);
            }
        });
        // The toolbar and the menu share this one action object, so their checked marks agree.
        toolbar->addAction(action);
        // The tool button made for the action gets the action's name.
        nameControl(toolbar->widgetForAction(action), QLatin1String(items[i].name));
        viewMenu->addAction(action);
        navigation_[i] = action;
    }
    return viewMenu;
}

void MainWindow::buildHelp(QToolBar* toolbar) {
    auto* helpAction = new QAction(tr("Kestrelpoint Help..."), this);
    helpAction->setObjectName(QStringLiteral("helpAction"));
    connect(helpAction, &QAction::triggered, this, &MainWindow::Help);
    auto* aboutAction = new QAction(tr("About Kestrelpoint..."), this);
    aboutAction->setObjectName(QStringLiteral("aboutAction"));
    connect(aboutAction, &QAction::triggered, this, &MainWindow::About);

    // The expanding spacer pushes the Help drop-down to the right end of the toolbar.
    auto* spacer = new QWidget(toolbar);
    spacer->setObjectName(QStringLiteral("toolbarSpacer"));
    spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    toolbar->addWidget(spacer);
    auto* dropDownMenu = new QMenu(tr("Menu"), this);
    nameControl(dropDownMenu, QStringLiteral("helpDropDownMenu"), tr("Menu"));
    dropDownMenu->addAction(helpAction);
    dropDownMenu->addSeparator();
    dropDownMenu->addAction(aboutAction);
    auto* dropDown = new QToolButton(toolbar);
    nameControl(dropDown, QStringLiteral("helpDropDown"));
    dropDown->setText(tr("Help"));
    dropDown->setMenu(dropDownMenu);
    // InstantPopup opens the menu on any press, since the button has no action of its own.
    dropDown->setPopupMode(QToolButton::InstantPopup);
    toolbar->addWidget(dropDown);

    auto* helpMenu = menuBar()->addMenu(tr("&Help"));
    nameControl(helpMenu, QStringLiteral("helpMenu"), tr("Help"));
    helpMenu->addAction(helpAction);
    helpMenu->addSeparator();
    helpMenu->addAction(aboutAction);
}

void MainWindow::showPage(int index, int parentTab) {
    // Out-of-range requests are dropped here, before page() would throw on them.
    if (index < 0 || index >= kPageCount) {
        return;
    }
    ConsolePage* target = page(index);
    // A negative parentTab, the default and what leavePage sends, keeps the page's current
    // parentTab.
    if (parentTab >= 0) {
        target->setParentTab(parentTab);
    }
    // willAppear runs before the stack switches, so the page refreshes before it is on screen.
    target->willAppear();
    stack_->setCurrentIndex(index);
    // Checking fires the toggled handler, which finds the page already current and stops; the
    // group unchecks the previously marked button.
    navigation_.at(static_cast<std::size_t>(navigationIndex(index)))->setChecked(true);
}

void MainWindow::markCurrentPage() {
    navigation_.at(static_cast<std::size_t>(navigationIndex(currentPage())))->setChecked(true);
}

// Pages 0 to 3 map to themselves; pages 4, 5 and 6 map to 3.
int MainWindow::navigationIndex(int page) {
    // The settings pages belong to the tools page in the toolbar.
    return page < kOptionsPage ? page : kToolsPage;
}

int MainWindow::currentPage() const {
    return stack_->currentIndex();
}

void MainWindow::About() {
    // Created on first use as a child of the window, so later calls reuse the same dialog.
    if (about_ == nullptr) {
        about_ = new AboutView(this);
    }
    about_->open();
}

void MainWindow::Help() {
    if (help_ == nullptr) {
        help_ = new HelpView(this);
    }
    // raise and activateWindow bring forward a help window that is already open but behind other
    // windows.
    help_->show();
    help_->raise();
    help_->activateWindow();
}

void MainWindow::placeOnScreen() {
    // Resizing first lets frameGeometry hold the final size before the centre is computed; with no
    // screen, the window keeps its position.
    resize(minimumSize());
    if (QScreen* s = screen()) {
        QRect frame = frameGeometry();
        frame.moveCenter(s->availableGeometry().center());
        move(frame.topLeft());
    }
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (closeHides_ && closeHides_()) {
        hide();
        // Ignoring the event cancels the close, so the window stays alive while hidden.
        event->ignore();
        return;
    }
    QMainWindow::closeEvent(event);
}

void MainWindow::showDroppedAlerts(quint64 total) {
    // Stores the running total rather than an increment, and the status line is rebuilt from it.
    droppedAlerts_ = total;
    showConnectionState();
}

void MainWindow::showUnreadableParts() {
    const QString parts = app_.unreadableParts();
    // The flag keeps the box to one showing even when storeLoaded comes again after a reload.
    if (parts.isEmpty() || unreadableShown_) {
        return;
    }
    unreadableShown_ = true;
    failureNotice_(tr("Kestrelpoint could not read everything it shows."), parts);
}

void MainWindow::showConnectionState() {
    QStringList notes;
    // Loading and incomplete exclude each other: the note about unread events only appears once
    // loading has ended.
    if (app_.isLoading()) {
        notes << tr("Loading the stored events...");
    } else if (app_.isStoreIncomplete()) {
        notes << tr("Some stored events could not be read and are not shown.");
    }
    if (!app_.isSubscribed()) {
        notes << tr("New events are not shown live: the system bus cannot be reached.");
    }
    if (droppedAlerts_ > 0) {
        notes
            << tr("Alerts not shown: %1; events came faster than popups can show them.").arg(droppedAlerts_);
    }
    // Notes are joined with spaces into one message; with no notes the line is cleared, as after a
    // load that read everything.
    if (notes.isEmpty()) {
        statusBar()->clearMessage();
    } else {
        statusBar()->showMessage(notes.join(QLatin1Char(' ')));
    }
}

} // namespace kp
