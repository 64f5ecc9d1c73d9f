#pragma once

#include "app/ConsolePage.h"

#include <QPointer>
#include <nlohmann/json.hpp>

class QDialog;
class QPushButton;
class QTableView;

namespace kp {

class RecordListEditor;
class RecordTableModel;

// The actions page (page 5): the actions run for matching events, edited one at a time in the
// action sheet, and the links to the mail server, mail format and test mail sheets. Shown, it reads
// the whole settings document; Save writes "actionsArray" into it, writes it whole and tells the
// server. The mail sheets save on their own.
class ToolsViewActions : public ConsolePage {
    Q_OBJECT
public:
    ToolsViewActions(AppDelegate& app, QWidget* parent);

    void willAppear() override;

    // Add (`add` true) opens a new action, Edit the selected one.
    void automaticActions(bool add);
    void removeActions();
    void emailServer();
    void emailFormat();
    void emailTest();
    void onSave();
    void onCancel() { leavePage(); }

    // The sheet (action or mail) while it is open.
    [[nodiscard]] QDialog* sheet() const;
    [[nodiscard]] const RecordTableModel& actions() const;
    [[nodiscard]] QTableView* actionsTable() const;

private:
    void takeMailSettings();
    void present(QDialog* sheet);

    nlohmann::json settings_ = nlohmann::json::object();
    RecordListEditor* actions_;
    QPushButton* saveButton_;
    QPointer<QDialog> sheet_;
};

} // namespace kp
