/*
 * Wraps a one-column record list, whose rows are JSON objects holding a single Recipient entry,
 * behind a plain list of address strings. setRecipients turns each string into such a row, and
 * recipients reads the rows back in table order. The field enables Add only while it holds text.
 * Add or Return appends that text as a new row, and the Remove link asks the list to drop the
 * selected row.
 */
#include "settings/RecipientsEditor.h"

#include "Settings.h"
#include "core/RecordTableModel.h"
#include "widgets/ControlName.h"
#include "widgets/LinkButton.h"
#include "widgets/RecordListEditor.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kp {
namespace {
// setRecipients, recipients and addRecipient must all use this same key for the rows to read back.
constexpr const char* kRecipientKey = "Recipient";
}

RecipientsEditor::RecipientsEditor(QWidget* parent) : QWidget(parent) {
    // Addresses are typed into the field, not edited in a sheet: the list has no buttons of its own.
    list_ = new RecordListEditor({RecordTableModel::keyColumn(tr("Recipient"), kRecipientKey)},
                                 {QStringLiteral("recipientsTable"), tr("Recipients"), {}, {}, {}},
                                 RecordListEditor::Removal::SelectedRow, this);

    recipientEmail_ = new QLineEdit(this);
    nameControl(recipientEmail_, QStringLiteral("recipientEmail"), tr("Recipient address"));
    recipientEmail_->setPlaceholderText(tr("name@example.org"));
    addRecipient_ = new QPushButton(tr("Add"), this);
    nameControl(addRecipient_, QStringLiteral("addRecipient"));
    addRecipient_->setEnabled(false);
    auto* removeRecipient = new LinkButton(tr("Remove selected recipient"), this);
    nameControl(removeRecipient, QStringLiteral("removeRecipient"));

    connect(recipientEmail_, &QLineEdit::textChanged, this,
            [this](const QString& text) { addRecipient_->setEnabled(!text.isEmpty()); });
    // Return is not guarded by the Add button's enabled state, so the field is checked for text
    // again here, and an empty field adds nothing.
    connect(recipientEmail_, &QLineEdit::returnPressed, this, [this] {
        if (!recipientEmail_->text().isEmpty()) {
            addRecipient();
        }
    });
    connect(addRecipient_, &QPushButton::clicked, this, &RecipientsEditor::addRecipient);
    connect(removeRecipient, &QPushButton::clicked, list_, &RecordListEditor::removeSelected);

    auto* entry = new QHBoxLayout;
    entry->addWidget(recipientEmail_, 1);
    entry->addWidget(addRecipient_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(entry);
    layout->addWidget(list_, 1);
    layout->addWidget(removeRecipient, 0, Qt::AlignLeft);
}

void RecipientsEditor::setRecipients(const std::vector<std::string>& recipients) {
    // Two addresses become two rows in the same order, each an object holding one Recipient entry.
    std::vector<nlohmann::json> rows;
    rows.reserve(recipients.size());
    for (const auto& address : recipients) {
        rows.push_back(nlohmann::json{{kRecipientKey, address}});
    }
    list_->setRecords(std::move(rows));
}

QTableView* RecipientsEditor::recipientsTable() const {
    return list_->table();
}

std::vector<std::string> RecipientsEditor::recipients() const {
    std::vector<std::string> addresses;
    for (const auto& row : list_->records()) {
        addresses.push_back(json_read::string(row, kRecipientKey));
    }
    return addresses;
}

// Any text in the field is appended as it stands. The field is then emptied and keeps focus, so
// the next address can be typed at once.
void RecipientsEditor::addRecipient() {
    list_->append(nlohmann::json{{kRecipientKey, recipientEmail_->text().toStdString()}});
    recipientEmail_->clear();
    addRecipient_->setEnabled(false);
    recipientEmail_->setFocus();
}

void RecipientsEditor::removeRecipient() {
    list_->removeSelected();
}

} // namespace kp
