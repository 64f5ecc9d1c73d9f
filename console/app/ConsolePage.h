#pragma once

#include "widgets/UserNotice.h"

#include <QWidget>

namespace kp {

class AppDelegate;

// Page indexes of the main window, in the order of its page stack.
enum PageIndex : int {
    kHomePage = 0,
    kScanPage = 1,
    kReportsPage = 2,
    kToolsPage = 3,
    kOptionsPage = 4,
    kActionsPage = 5,
    kExportPage = 6,
    kPageCount = 7
};

// Base of every page of the main window: the window calls willAppear() each time it is about to
// show the page, and a page asks for another page through pageRequested(). The settings pages
// return to `parentTab`, the page they were opened from. Created and owned by the MainWindow.
class ConsolePage : public QWidget {
    Q_OBJECT
public:
    ConsolePage(AppDelegate& app, QWidget* parent);

    // Called before the page is shown, every time; pages refresh from the state or the document.
    virtual void willAppear() {}

    [[nodiscard]] int parentTab() const { return parentTab_; }
    void setParentTab(int index) { parentTab_ = index; }

    // How the page tells the user that what they asked for failed: by default a warning box titled
    // "Kestrelpoint"; tests record the notice instead.
    void setFailureNotice(UserNotice notice) { failureNotice_ = std::move(notice); }

Q_SIGNALS:
    // Show page `index`; a `parentTab` of 0 or more becomes that page's parentTab.
    void pageRequested(int index, int parentTab);

protected:
    [[nodiscard]] AppDelegate& app() const { return app_; }
    // Close a settings page: back to the page it was opened from.
    void leavePage() { Q_EMIT pageRequested(parentTab_, -1); }
    // What failed, and why (the informative text).
    void showFailure(const QString& message, const QString& reason) const { failureNotice_(message, reason); }

private:
    AppDelegate& app_;
    UserNotice failureNotice_;
    int parentTab_ = kToolsPage;
};

} // namespace kp
