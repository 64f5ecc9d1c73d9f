/*
 * Builds the recipients sheet of an action's mail. A copy of the action's sendEmail dictionary, or
 * an empty object when the argument is not one, seeds the RecipientsEditor; work returns that copy
 * with only Recipients replaced, so any other keys pass through unchanged. Save refuses an empty
 * list through notice_, which setNotice can replace.
 */
#include "settings/ActionCommandEmail.h"

#include "Settings.h"
#include "settings/RecipientsEditor.h"
#include "widgets/ControlName.h"
#include "widgets/SheetButtons.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kp {

ActionCommandEmail::ActionCommandEmail(QWidget* parent, const nlohmann::json& sendEmail)
    : QDialog(parent), sendEmail_(sendEmail.is_object() ? sendEmail : nlohmann::json::object()),
      notice_(noticeOver(this)) {
    nameControl(this, QStringLiteral("commandEmail"));
    setWindowTitle(tr("Send a mail"));
    auto* note =
        namedLabel(tr("The mail goes to these addresses, with the subject and body of the mail format "
                      "and through the mail server set on the actions page."),
                   QStringLiteral("commandEmailNote"), this);
    note->setWordWrap(true);
    recipients_ = new RecipientsEditor(this);
    auto* buttons = new SheetButtons(this, tr("Save"));
    connect(buttons->saveButton(), &QPushButton::clicked, this, &ActionCommandEmail::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ActionCommandEmail::onCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(recipients_, 1);
    layout->addWidget(buttons);
    setMinimumSize(420, 320);

    // Read from the normalized copy, not the argument, so a non-object argument is treated as an
    // empty dictionary.
    recipients_->setRecipients(json_read::strings(sendEmail_, "Recipients"));
    buttons->cancelButton()->setFocus();
}

nlohmann::json ActionCommandEmail::work() const {
    nlohmann::json work = sendEmail_;
    work["Recipients"] = recipients_->recipients();
    return work;
}

void ActionCommandEmail::onSave() {
    // With no address listed the sheet stays open, so accept is reached only with at least one
    // recipient.
    if (recipients_->recipients().empty()) {
        notice_(tr("No recipients selected"), tr("Please add recipients and try again."));
        return;
    }
    accept();
}

} // namespace kp
