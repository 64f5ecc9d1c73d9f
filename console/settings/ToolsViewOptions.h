#pragma once

#include "app/ConsolePage.h"
#include "Severity.h"

#include <QPointer>
#include <QStringList>
#include <array>
#include <cstdint>
#include <nlohmann/json.hpp>

class QCheckBox;
class QComboBox;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QSpinBox;
class QTableView;

namespace kp {

class RecordTableModel;
class ToolsViewFilter;

// The general options page (page 4): host display, date format, severity levels, removal ages,
// popups and sound, and the include and exclude filters. Shown, it reads the whole settings
// document; Save writes the page's keys into it, writes it whole, tells the server, and hands the
// levels, popup fields and date pattern to the console state so the other pages follow at once.
class ToolsViewOptions : public ConsolePage {
    Q_OBJECT
  public:
    // The time list's 12-hour entries end in this text, which readers turn into the am/pm marker.
    static constexpr const char* kAmPm = "AM/PM";
    static constexpr int kPopupSecondsOnTick = 10;

    ToolsViewOptions(AppDelegate& app, QWidget* parent);

    void willAppear() override;

    // Handlers; `bySender` is true when the user worked the control, false when the page applies
    // a loaded value (which then neither sets values nor enables Save).
    void dateFormat();
    void removalRow(std::size_t row, bool bySender);
    void popupEvents(bool bySender);
    void popupEventsDisplay(std::size_t row);
    void popupSound(bool bySender);
    void popupEventsPlay(std::size_t row);
    void popupSoundBrowse();
    void onSave();
    void onCancel() { leavePage(); }

    // The filter tables: Add (`add` true) opens an empty filter, Edit the selected one.
    void includeFilters(bool add) { openFilterSheet(include_, add); }
    void excludeFilters(bool add) { openFilterSheet(exclude_, add); }
    void includeFiltersRemove() { removeFilter(include_); }
    void excludeFiltersRemove() { removeFilter(exclude_); }
    // The filter sheet while it is open.
    [[nodiscard]] ToolsViewFilter* filterSheet() const;

    // The composed "dateFormat" of the date controls: empty for the locale's format.
    [[nodiscard]] QString chosenDateFormat() const;

  private:
    struct SeverityRow {
        QString title; // what the popup and sound lists store for this row
        QComboBox* level = nullptr;
        QCheckBox* removal = nullptr;
        QSpinBox* removalTime = nullptr;
        QComboBox* removalUnits = nullptr;
        QCheckBox* display = nullptr;
        QCheckBox* play = nullptr;
    };
    struct FilterList {
        RecordTableModel* model = nullptr;
        QTableView* table = nullptr;
        QPushButton* edit = nullptr;
        QPushButton* remove = nullptr;
    };

    QWidget* buildHosts();
    QWidget* buildDates();
    QWidget* buildSeverities();
    QWidget* buildPopups();
    QWidget* buildFilters(FilterList& list, const QString& prefix, const QString& title, bool include);
    void showDateFormat(const QString& stored);
    void openFilterSheet(FilterList& list, bool add);
    void removeFilter(FilterList& list);
    void updateFilterButtons(FilterList& list);
    void enableSave();

    nlohmann::json settings_ = nlohmann::json::object();
    std::array<std::int64_t, kSeverityCount> iSeverity_{};
    QString popupSound_;
    QStringList popupDisplayArray_;
    QStringList popupPlayArray_;

    QScrollArea* scroll_ = nullptr;
    QRadioButton* hostsDisplayIP_ = nullptr;
    QRadioButton* hostsDisplayName_ = nullptr;
    QRadioButton* localeDateFormat_ = nullptr;
    QRadioButton* definedDateFormat_ = nullptr;
    QComboBox* userDateFormat_ = nullptr;
    QComboBox* userTimeFormat_ = nullptr;
    std::array<SeverityRow, kSeverityCount> rows_{};
    QCheckBox* popupEventsDisplay_ = nullptr;
    QSpinBox* popupEventsTime_ = nullptr;
    QCheckBox* popupEventsPlay_ = nullptr;
    QLineEdit* popupSoundFile_ = nullptr;
    QPushButton* popupSoundBrowse_ = nullptr;
    FilterList include_;
    FilterList exclude_;
    QPushButton* saveButton_ = nullptr;
    QPointer<ToolsViewFilter> filterSheet_;
};

} // namespace kp
