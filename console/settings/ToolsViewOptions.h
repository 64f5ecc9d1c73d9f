#pragma once

#include "app/ConsolePage.h"
#include "core/GeneralOptions.h"

#include <nlohmann/json.hpp>

class QPushButton;
class QRadioButton;
class QScrollArea;

namespace kp {

class DateFormatChooser;
class InputOptions;
class PopupOptions;
class RecordListEditor;
class SeverityTable;
class ToolsViewFilter;

// The general options page (page 4): host display, date format, severity levels, removal ages,
// popups and sound, the include and exclude filters and the TCP and TLS input, each part a widget of its own
// over one GeneralOptions value. Shown, it reads the whole settings document; Save writes the page's keys
// into it, writes it whole, tells the server, and hands the levels, popup fields and date pattern
// to the console state so the other pages follow at once. Created and owned by the MainWindow.
class ToolsViewOptions : public ConsolePage {
    Q_OBJECT
public:
    ToolsViewOptions(AppDelegate& app, QWidget* parent);

    void willAppear() override;
    void onSave();
    void onCancel() { leavePage(); }

    // The filter tables: Add (`add` true) opens an empty filter, Edit the selected one.
    void includeFilters(bool add);
    void excludeFilters(bool add);
    void includeFiltersRemove();
    void excludeFiltersRemove();
    // The filter sheet while it is open.
    [[nodiscard]] ToolsViewFilter* filterSheet() const;

    // The composed "dateFormat" of the date controls: empty for the locale's format.
    [[nodiscard]] QString chosenDateFormat() const;
    // The values the controls show.
    [[nodiscard]] GeneralOptions options() const;

private:
    QWidget* buildContent();
    QWidget* buildHosts();
    QWidget* buildFilters(RecordListEditor*& list, const QString& prefix, const QString& title, bool include);
    void showOptions(const GeneralOptions& options);
    void enableSave();

    nlohmann::json settings_ = nlohmann::json::object();

    QScrollArea* scroll_ = nullptr;
    QRadioButton* hostsDisplayIP_ = nullptr;
    QRadioButton* hostsDisplayName_ = nullptr;
    DateFormatChooser* dates_ = nullptr;
    SeverityTable* severities_ = nullptr;
    PopupOptions* popups_ = nullptr;
    InputOptions* input_ = nullptr;
    RecordListEditor* include_ = nullptr;
    RecordListEditor* exclude_ = nullptr;
    QPushButton* saveButton_ = nullptr;
};

} // namespace kp
