#pragma once

#include "core/RecordTableModel.h"

#include <QDialog>
#include <QPointer>
#include <QWidget>
#include <nlohmann/json.hpp>

#include <functional>
#include <optional>
#include <vector>

class QPushButton;
class QTableView;

namespace kp {

// One list of records of the settings document as a table with the buttons that change it: the
// include and exclude filters, the actions, a mail's recipients. Add and Edit open the list's sheet
// (for Edit on the selected record; a new one when nothing is selected) and take its record when
// it is accepted; Remove takes out the selected record. Edit and Remove are enabled only while a
// row is selected. Records are kept as read, so keys no sheet shows survive. Child of its page or
// sheet; main thread.
class RecordListEditor : public QWidget {
    Q_OBJECT
public:
    // The object names of the controls; an empty name: no such button (the owner adds records,
    // or the list has no sheet to edit with).
    struct Names {
        QString table;
        QString spokenTable; // what a screen reader calls the table
        QString add;
        QString edit;
        QString remove;
    };
    // What Remove takes out: every record equal to the selected one (two equal filters or actions
    // are one rule to the user), or only the selected row (an address added twice is two rows).
    enum class Removal { EqualRecords, SelectedRow };
    // Opens the sheet for `record` (nothing: a new record) over `parent`, without waiting for it;
    // `accepted` takes the sheet's record once the user saves it.
    using SheetOpener = std::function<QDialog*(QWidget* parent, const std::optional<nlohmann::json>& record,
                                               std::function<void(nlohmann::json)> accepted)>;

    RecordListEditor(std::vector<RecordTableModel::Column> columns, const Names& names, Removal removal,
                     QWidget* parent);

    // A sheet class with a (parent, optional record) constructor and a record() that returns
    // the edited record with the keys it does not show kept, opened for Add and Edit.
    template <typename Sheet> void useSheet() {
        setSheetOpener([](QWidget* parent, const std::optional<nlohmann::json>& record,
                          std::function<void(nlohmann::json)> accepted) -> QDialog* {
            auto* sheet = new Sheet(parent, record);
            QObject::connect(sheet, &QDialog::accepted, sheet,
                             [sheet, accepted = std::move(accepted)] { accepted(sheet->record()); });
            return sheet;
        });
    }
    void setSheetOpener(SheetOpener opener) { openSheet_ = std::move(opener); }
    // The widget the sheets open over and belong to while open (the page); else the list's parent.
    void setSheetParent(QWidget* parent) { sheetParent_ = parent; }

    void setArray(const nlohmann::json& array);
    void setRecords(std::vector<nlohmann::json> records);
    [[nodiscard]] nlohmann::json array() const { return model_->array(); }
    [[nodiscard]] const std::vector<nlohmann::json>& records() const { return model_->records(); }
    // Appends a record the owner made (a typed address) and clears the selection.
    void append(nlohmann::json record);

    // Add (`add` true) opens the sheet on a new record, Edit on the selected one.
    void openSheet(bool add);
    // Takes out the selected record; nothing without a selection.
    void removeSelected();

    [[nodiscard]] QTableView* table() const { return table_; }
    [[nodiscard]] RecordTableModel* model() const { return model_; }
    // The sheet while it is open.
    [[nodiscard]] QDialog* sheet() const { return sheet_; }
    // The buttons of the list, for an owner that lays them out itself; null when not made.
    [[nodiscard]] QPushButton* addButton() const { return add_; }
    [[nodiscard]] QPushButton* removeButton() const { return remove_; }

Q_SIGNALS:
    // A record was added, replaced or removed by the user.
    void edited();

private:
    void updateButtons();

    RecordTableModel* model_;
    QTableView* table_;
    QPushButton* add_ = nullptr;
    QPushButton* edit_ = nullptr;
    QPushButton* remove_ = nullptr;
    Removal removal_;
    SheetOpener openSheet_;
    QPointer<QWidget> sheetParent_;
    QPointer<QDialog> sheet_;
};

} // namespace kp
