#pragma once

#include <string>
#include <unordered_set>

#include "app/ConsolePage.h"
#include "core/EventRows.h"
#include "pages/ScanViewEvent.h"

#include <QPointer>
#include <array>
#include <memory>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableView;

namespace kp {

class EventFilterModel;
class EventTableModel;
class StoreDeletion;
class UserPrompts;

// The events page (page 1): the events the console holds, newest first, with their severity image
// and their date in the display pattern, narrowed by a search (text, levels, time range) as the
// user types. From here the user opens a listed event in the detail window, exports or deletes
// selected or all listed events, sends a test message to the receiver, and jumps to the options
// and actions pages. Created and owned by the MainWindow; main thread.
class ScanView : public ConsolePage {
    Q_OBJECT
public:
    static constexpr const char* kTestMessage = "<191>Brindlecove Kestrelpoint - Test message";

    ScanView(AppDelegate& app, QWidget* parent);
    ~ScanView() override;

    // Takes the display pattern and levels in force, scrolls to the top and clears the selection.
    void willAppear() override;

    // Opens the detail window on the selected row; nothing without a selection.
    void doubleClickTable();
    // Writes the selected rows (or, when confirmed, all rows) to a "txt" or "csv" file.
    void exportEvents();
    // Sends the test message to the receiver's port on 127.0.0.1; nothing is shown.
    void testSyslog();
    // Deletes the selected rows (or, when confirmed, all rows) from the list and the store.
    void deleteEvents();
    void syslogOptions() { Q_EMIT pageRequested(kOptionsPage, kScanPage); }
    void syslogActions() { Q_EMIT pageRequested(kActionsPage, kScanPage); }

    // Replaces the dialogs the page asks with (tests); the page does not take ownership.
    void setPrompts(UserPrompts& prompts) { prompts_ = &prompts; }

    // Ctrl+F: to the search field, its text selected.
    void focusSearch();
    // Escape in the search field: every event is listed again as far as the text goes.
    void clearSearch();

    [[nodiscard]] QTableView* tableView() const { return tableView_; }
    // The table the page shows: the rows the search takes.
    [[nodiscard]] EventFilterModel* model() const { return filter_; }
    [[nodiscard]] QLineEdit* searchField() const { return search_; }
    // The detail window opened last, while it is open.
    [[nodiscard]] ScanViewEvent* eventWindow() const { return eventWindow_; }

private:
    void buildTable();
    QLayout* buildSearch();
    void applySearch();
    void showCount();
    // The selected rows of the table as ascending, disjoint ranges.
    [[nodiscard]] std::vector<RowRange> selectedRanges() const;
    // Every row of the table.
    [[nodiscard]] std::vector<RowRange> allRows() const;
    // The rows of `rows` whose events a partly failed deletion took out of the store.
    [[nodiscard]] std::vector<RowRange> rowsLeftStore(const std::vector<RowRange>& rows,
                                                      StoreDeletion& tally) const;

    // Across a reload of the store: the selected events are remembered, and selected again once
    // the search has scanned the new rows.
    void rememberSelection();
    void restoreSelection();

    EventTableModel* events_;
    EventFilterModel* filter_;
    QTableView* tableView_;
    QLabel* eventsShown_;
    QLineEdit* search_;
    std::array<QCheckBox*, 3> levels_{};
    QComboBox* range_;
    std::unique_ptr<UserPrompts> dialogs_;
    UserPrompts* prompts_;
    QPointer<ScanViewEvent> eventWindow_;
    std::unordered_set<std::string> reselect_; // the events selected before a reload, as keys
    bool reselectPending_ = false;
};

} // namespace kp
