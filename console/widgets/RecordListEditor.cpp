/*
 * Lays out a RecordTableModel's table with the optional Add, Edit and Remove buttons stacked
 * beside it. Add and Edit lead to openSheet, which opens the sheet without waiting and writes the
 * accepted record back. Remove leads to removeSelected. updateButtons keeps Edit and Remove
 * enabled only while there is a selection.
 */
#include "widgets/RecordListEditor.h"

#include "widgets/ControlName.h"
#include "widgets/RecordTableView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace kp {

RecordListEditor::RecordListEditor(std::vector<RecordTableModel::Column> columns, const Names& names,
                                   Removal removal, QWidget* parent)
    : QWidget(parent), removal_(removal) {
    model_ = new RecordTableModel(std::move(columns), this);
    table_ = new RecordTableView(this);
    nameControl(table_, names.table, names.spokenTable);
    table_->setModel(model_);
    // A button is made only for a non-empty object name; a null pointer means that button does not
    // exist in the code below.
    auto makeButton = [this](const QString& name, const QString& text) -> QPushButton* {
        if (name.isEmpty()) {
            return nullptr;
        }
        auto* button = new QPushButton(text, this);
        nameControl(button, name);
        return button;
    };
    add_ = makeButton(names.add, tr("Add"));
    edit_ = makeButton(names.edit, tr("Edit"));
    remove_ = makeButton(names.remove, tr("Remove"));
    if (add_ != nullptr) {
        connect(add_, &QPushButton::clicked, this, [this] { openSheet(true); });
    }
    if (edit_ != nullptr) {
        connect(edit_, &QPushButton::clicked, this, [this] { openSheet(false); });
        // Double-clicking a row edits it only when an Edit button exists.
        connect(table_, &QTableView::doubleClicked, this, [this] { openSheet(false); });
    }
    if (remove_ != nullptr) {
        connect(remove_, &QPushButton::clicked, this, &RecordListEditor::removeSelected);
    }
    connect(table_->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &RecordListEditor::updateButtons);
    // Resets also refresh the buttons, so reloading the records keeps the buttons in step with the
    // selection.
    connect(model_, &QAbstractItemModel::modelReset, this, &RecordListEditor::updateButtons);

    auto* buttons = new QVBoxLayout;
    for (QPushButton* button : {add_, edit_, remove_}) {
        if (button != nullptr) {
            buttons->addWidget(button);
        }
    }
    buttons->addStretch();
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    updateButtons();
}

void RecordListEditor::setArray(const nlohmann::json& array) {
    model_->setArray(array);
    // Loading records is not a user edit, so no edited() is emitted.
    table_->clearSelection();
}

void RecordListEditor::setRecords(std::vector<nlohmann::json> records) {
    model_->setRecords(std::move(records));
    table_->clearSelection();
}

void RecordListEditor::append(nlohmann::json record) {
    model_->append(std::move(record));
    table_->clearSelection();
    Q_EMIT edited();
}

void RecordListEditor::openSheet(bool add) {
    if (!openSheet_) {
        return;
    }
    // Clearing the selection makes the lookup below find no row, so the sheet opens on a new
    // record.
    if (add) {
        table_->clearSelection();
        updateButtons();
    }
    std::optional<std::size_t> row;
    std::optional<nlohmann::json> record;
    const auto selected = table_->selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        const auto index = static_cast<std::size_t>(selected.first().row());
        // A selected row past the end of the records is ignored, and the sheet opens as for a new
        // record.
        if (index < model_->records().size()) {
            row = index;
            record = model_->records()[index];
        }
    }
    // The QPointer reads null once the chosen sheet parent is deleted, and the list's own parent
    // is used instead.
    QWidget* parent = sheetParent_ != nullptr ? sheetParent_.data() : parentWidget();
    // The row is checked again on acceptance, because the records may shrink while the sheet is
    // open. A missing or stale row appends instead. append already emits edited(), hence the early
    // return.
    QDialog* sheet = openSheet_(parent, record, [this, row](nlohmann::json edited) {
        if (row && *row < model_->records().size()) {
            model_->replace(*row, std::move(edited));
        } else {
            append(std::move(edited));
            return;
        }
        Q_EMIT this->edited();
    });
    sheet_ = sheet;
    // The sheet deletes itself when it finishes by either button, and sheet_ then reads null.
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
}

void RecordListEditor::removeSelected() {
    const auto selected = table_->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    const auto row = static_cast<std::size_t>(selected.first().row());
    // With records A, B, A and row 2 selected, EqualRecords removes rows 0 and 2, while
    // SelectedRow removes only row 2.
    if (removal_ == Removal::EqualRecords) {
        model_->removeEqualTo(row);
    } else {
        model_->removeAt(row);
    }
    table_->clearSelection();
    updateButtons();
    Q_EMIT edited();
}

void RecordListEditor::updateButtons() {
    const bool selected = table_->selectionModel()->hasSelection();
    for (QPushButton* button : {edit_, remove_}) {
        if (button != nullptr) {
            button->setEnabled(selected);
        }
    }
}

} // namespace kp
