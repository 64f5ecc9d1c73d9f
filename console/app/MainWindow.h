#pragma once

#include "app/ConsolePage.h"
#include "widgets/UserNotice.h"

#include <QMainWindow>

#include <array>
#include <functional>

class QAction;
class QActionGroup;
class QMenu;
class QToolBar;
class QStackedWidget;

namespace kp {

class AppDelegate;
class AboutView;
class HelpView;

// The console's one window: a toolbar (Home, Events, Reports, Tools, help), the stack of the seven
// pages, and a status line for the loading of the store and the live connection. Creates every
// page; owned by main().
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    explicit MainWindow(AppDelegate& app, QWidget* parent = nullptr);

    // Shows page `index`; a `parentTab` of 0 or more becomes the page's parentTab first.
    void showPage(int index, int parentTab = -1);
    [[nodiscard]] int currentPage() const;
    [[nodiscard]] ConsolePage* page(int index) const { return pages_.at(static_cast<std::size_t>(index)); }

    void Home() { showPage(kHomePage); }
    void Scan() { showPage(kScanPage); }
    void Reports() { showPage(kReportsPage); }
    void Tools() { showPage(kToolsPage); }
    void About();
    void Help();

    // Sizes the window to its minimum size and centres it on its screen.
    void placeOnScreen();
    // Says on the status line that `total` alerts were dropped, the popup queue being full.
    void showDroppedAlerts(quint64 total);
    // How the window tells what could not be read at start (tests record it instead of a box).
    void setFailureNotice(UserNotice notice) { failureNotice_ = std::move(notice); }
    // Asked at each close of the window: true hides it instead, the console running on in the tray.
    // Without one, closing closes.
    void setCloseHides(std::function<bool()> hides) { closeHides_ = std::move(hides); }

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    std::function<bool()> closeHides_;
    // The toolbar button that marks `page`.
    [[nodiscard]] static int navigationIndex(int page);
    void markCurrentPage();
    void addPage(int index, ConsolePage* page);
    void buildActions();
    // The page buttons of the toolbar and the View menu, which it returns.
    QMenu* buildNavigation(QToolBar* toolbar);
    // The toolbar's Help drop-down and the Help menu.
    void buildHelp(QToolBar* toolbar);
    void showConnectionState();
    // Once the store is loaded: what could not be read, in one box, once.
    void showUnreadableParts();

    AppDelegate& app_;
    QStackedWidget* stack_;
    std::array<ConsolePage*, kPageCount> pages_{};
    std::array<QAction*, 4> navigation_{};
    QActionGroup* navigationGroup_ = nullptr;
    AboutView* about_ = nullptr;
    HelpView* help_ = nullptr;
    quint64 droppedAlerts_ = 0;
    UserNotice failureNotice_;
    bool unreadableShown_ = false;
};

} // namespace kp
