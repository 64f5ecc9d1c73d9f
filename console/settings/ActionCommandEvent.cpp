/*
 * Builds the system-log sheet: a type list and a free text for an action's setEvent dictionary.
 * The constructor fills both from a copy of that dictionary, and work merges them back into the
 * copy, keeping its other keys. An empty text makes work return an empty object instead, which
 * switches the work off. Save and Cancel only close the dialog; the action sheet reads work
 * afterwards.
 */
#include "settings/ActionCommandEvent.h"

#include "Settings.h"
#include "widgets/ControlName.h"
#include "widgets/SheetButtons.h"

#include <QComboBox>
#include <QFormLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kp {

const QStringList& ActionCommandEvent::eventTypes() {
    // A function-local static, built once on first use; its order is the combo box order, and
    // index 0 is the fallback for unknown types.
    static const QStringList types{QStringLiteral("Default"), QStringLiteral("Information"),
                                   QStringLiteral("Debug"), QStringLiteral("Error"), QStringLiteral("Fault")};
    return types;
}

ActionCommandEvent::ActionCommandEvent(QWidget* parent, const nlohmann::json& setEvent)
    : QDialog(parent), setEvent_(setEvent.is_object() ? setEvent : nlohmann::json::object()) {
    nameControl(this, QStringLiteral("commandEvent"));
    setWindowTitle(tr("Write a system log entry"));
    eventType_ = new QComboBox(this);
    nameControl(eventType_, QStringLiteral("eventType"), tr("Type"));
    eventType_->addItems(eventTypes());
    eventFormat_ = new QPlainTextEdit(this);
    nameControl(eventFormat_, QStringLiteral("eventFormat"), tr("Text"));
    // Tab moves focus to the next control instead of typing a tab into the text.
    eventFormat_->setTabChangesFocus(true);
    auto* form = new QFormLayout;
    form->addRow(namedLabel(tr("Type:"), QStringLiteral("eventTypeLabel"), this), eventType_);
    form->addRow(namedLabel(tr("Text:"), QStringLiteral("eventFormatLabel"), this), eventFormat_);
    auto* note =
        namedLabel(tr("$host, $date, $priority and $message in the text are replaced by the event's values."),
                   QStringLiteral("commandEventNote"), this);
    note->setWordWrap(true);
    auto* buttons = new SheetButtons(this, tr("Save"));
    connect(buttons->saveButton(), &QPushButton::clicked, this, &ActionCommandEvent::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ActionCommandEvent::onCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
    setMinimumWidth(420);

    // findText matches exactly and case-sensitively, so a stored "information", or no type at all,
    // gives -1 and falls back to Default.
    const int type = eventType_->findText(QString::fromStdString(json_read::string(setEvent_, "Type")));
    eventType_->setCurrentIndex(type >= 0 ? type : 0);
    eventFormat_->setPlainText(QString::fromStdString(json_read::string(setEvent_, "Format")));
    buttons->cancelButton()->setFocus();
}

nlohmann::json ActionCommandEvent::work() const {
    const QString format = eventFormat_->toPlainText();
    // Only a completely empty text turns the work off; text of spaces alone is still saved as the
    // format.
    if (format.isEmpty()) {
        return nlohmann::json::object();
    }
    nlohmann::json work = setEvent_;
    // The items carry no separate data, so the shown text is also the stored type.
    work["Type"] = eventType_->currentText().toStdString();
    work["Format"] = format.toStdString();
    return work;
}

} // namespace kp
