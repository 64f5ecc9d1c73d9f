#include "settings/RecipientsEditor.h"

#include "widgets/ControlName.h"
#include "widgets/LinkButton.h"
#include "core/RecordTableModel.h"
#include "widgets/RecordTableView.h"
#include "Settings.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>

namespace kp {
namespace {
constexpr const char* kRecipientKey = "Recipient";
}

RecipientsEditor::RecipientsEditor(QWidget* parent) : QWidget(parent) {
    recipientsController_ =
        new RecordTableModel({RecordTableModel::keyColumn(tr("Recipient"), kRecipientKey)}, this);
    recipientsTable_ = new RecordTableView(this);
    nameControl(recipientsTable_, QStringLiteral("recipientsTable"), tr("Recipients"));
    recipientsTable_->setModel(recipientsController_);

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
    connect(recipientEmail_, &QLineEdit::returnPressed, this, [this] {
        if (!recipientEmail_->text().isEmpty()) {
            addRecipient();
        }
    });
    connect(addRecipient_, &QPushButton::clicked, this, &RecipientsEditor::addRecipient);
    connect(removeRecipient, &QPushButton::clicked, this, &RecipientsEditor::removeRecipient);

    auto* entry = new QHBoxLayout;
    entry->addWidget(recipientEmail_, 1);
    entry->addWidget(addRecipient_);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(entry);
    layout->addWidget(recipientsTable_, 1);
    layout->addWidget(removeRecipient, 0, Qt::AlignLeft);
}

void RecipientsEditor::setRecipients(const std::vector<std::string>& recipients) {
    std::vector<nlohmann::json> rows;
    rows.reserve(recipients.size());
    for (const auto& address : recipients) {
        rows.push_back(nlohmann::json{{kRecipientKey, address}});
    }
    recipientsController_->setRecords(std::move(rows));
    recipientsTable_->clearSelection();
}

std::vector<std::string> RecipientsEditor::recipients() const {
    std::vector<std::string> addresses;
    for (const auto& row : recipientsController_->records()) {
        addresses.push_back(json_read::string(row, kRecipientKey));
    }
    return addresses;
}

void RecipientsEditor::addRecipient() {
    recipientsController_->append(nlohmann::json{{kRecipientKey, recipientEmail_->text().toStdString()}});
    recipientsTable_->clearSelection();
    recipientEmail_->clear();
    addRecipient_->setEnabled(false);
    recipientEmail_->setFocus();
}

void RecipientsEditor::removeRecipient() {
    const auto selected = recipientsTable_->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    // One row goes, not every equal one: an address added twice is two rows the user sees.
    recipientsController_->removeAt(static_cast<std::size_t>(selected.first().row()));
    recipientsTable_->clearSelection();
}

} // namespace kp
