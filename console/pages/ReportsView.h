#pragma once

#include "app/ConsolePage.h"
#include "core/Report.h"

#include <memory>

class QComboBox;
class QProgressBar;
class QPushButton;
class QTableView;

namespace kp {

class ReportBuilder;
class ReportModel;
class UserPrompts;

// The reports page (page 2): the stored events of all store files or of one, grouped by host,
// message, priority or display date, one row per group that expands to the events behind it. The
// report is read from the files each time it is built, off the main thread with its progress
// shown and a button that cancels it, and can be exported and printed as shown. Created and owned by the
// MainWindow.
class ReportsView : public ConsolePage {
    Q_OBJECT
public:
    ReportsView(AppDelegate& app, QWidget* parent);
    ~ReportsView() override;

    // No report chosen, the filter refilled with "All Logs" chosen, an empty table.
    void willAppear() override;

    void reportNameSelected();
    void reportFilterSelected();
    // Builds the chosen report; reportReady() follows once it is shown.
    void displayReport();
    // Stops a report being built: the table stays empty.
    void cancelReport();
    // Expands or collapses the group at `row`, which stays selected.
    void tableClicked(int row);
    // The keys of the table: Space and Return expand or collapse the current group as a click
    // does, "+" and Right expand it, "-" and Left collapse the group of the current row. True when
    // the key was one of these.
    bool tableKey(int key);
    // Writes every row shown to a "txt" or "csv" file.
    void exportResults();
    // Prints every row shown.
    void printResults();

    // Replaces the dialogs the page asks with (tests); the page does not take ownership.
    void setPrompts(UserPrompts& prompts) { prompts_ = &prompts; }

    [[nodiscard]] QComboBox* reportName() const { return reportName_; }
    [[nodiscard]] QComboBox* reportFilter() const { return reportFilter_; }
    [[nodiscard]] QPushButton* reportDisplay() const { return reportDisplay_; }
    [[nodiscard]] QPushButton* reportCancel() const { return reportCancel_; }
    [[nodiscard]] QTableView* tableView() const { return tableView_; }
    [[nodiscard]] ReportModel* model() const { return model_; }

Q_SIGNALS:
    void reportReady();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildTable();
    void stopBuilding();
    void showReport(std::shared_ptr<const Report> report);

    QComboBox* reportName_;
    QComboBox* reportFilter_;
    QPushButton* reportDisplay_;
    QProgressBar* progress_;
    QPushButton* reportCancel_;
    QTableView* tableView_;
    ReportModel* model_;
    std::unique_ptr<ReportBuilder> builder_;
    std::unique_ptr<UserPrompts> dialogs_;
    UserPrompts* prompts_;
};

} // namespace kp
