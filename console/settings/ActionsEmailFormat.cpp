/*
 * Edits the subject and body templates of the action mails, kept in the settings document under
 * "actionsFormatSubject" and "actionsFormatBody". The constructor reads the document once into
 * settings_. onSave sets the two keys in that copy and passes the whole document to saveSettings,
 * so its other keys go back as they were read. Each check box gates its template, and unticking
 * clears the text, so an unticked template is stored empty.
 */
#include "settings/ActionsEmailFormat.h"

#include "Settings.h"
#include "core/SettingsAccess.h"
#include "widgets/ControlName.h"
#include "widgets/QuietControls.h"
#include "widgets/SheetButtons.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>
#include <optional>

namespace kp {
namespace {

// Mail lines end in CR LF in the document; the editor works with bare line feeds.
QString forEditor(const std::string& stored) {
    return QString::fromStdString(stored).replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

// Line ends are first folded to bare line feeds so that none ends up doubled. For example,
// "a\r\nb\n" becomes "a\nb\n" and then "a\r\nb\r\n".
std::string forDocument(const QString& edited) {
    QString text = edited;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\n"), QStringLiteral("\r\n"));
    return text.toStdString();
}

} // namespace

ActionsEmailFormat::ActionsEmailFormat(SettingsAccess& settings, QWidget* parent)
    : QDialog(parent), settingsAccess_(settings), notice_(failureOver(this)) {
    nameControl(this, QStringLiteral("emailFormat"));
    setWindowTitle(tr("Mail format"));
    sendSubject_ = new QCheckBox(tr("Subject:"), this);
    nameControl(sendSubject_, QStringLiteral("sendSubject"));
    connect(sendSubject_, &QCheckBox::toggled, this, &ActionsEmailFormat::sendSubject);
    textSubject_ = new QLineEdit(this);
    nameControl(textSubject_, QStringLiteral("textSubject"), tr("Subject"));
    sendBody_ = new QCheckBox(tr("Body:"), this);
    nameControl(sendBody_, QStringLiteral("sendBody"));
    connect(sendBody_, &QCheckBox::toggled, this, &ActionsEmailFormat::sendBody);
    textBody_ = new QPlainTextEdit(this);
    nameControl(textBody_, QStringLiteral("textBody"), tr("Body"));
    textBody_->setTabChangesFocus(true);
    auto* note = namedLabel(tr("$host, $date, $priority and $message are replaced by the event's values."),
                            QStringLiteral("emailFormatNote"), this);
    note->setWordWrap(true);
    auto* buttons = new SheetButtons(this, tr("Save"));
    connect(buttons->saveButton(), &QPushButton::clicked, this, &ActionsEmailFormat::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ActionsEmailFormat::onCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(sendSubject_);
    layout->addWidget(textSubject_);
    layout->addWidget(sendBody_);
    layout->addWidget(textBody_, 1);
    layout->addWidget(note);
    layout->addWidget(buttons);
    setMinimumSize(440, 360);

    const QuietControls quiet(this);
    // The defaults stay only when the document cannot be read. Once it is read, the stored
    // templates replace them, and value_or turns a template without a value into empty text.
    std::optional<std::string> formatSubject = std::string(kDefaultSubject);
    std::optional<std::string> formatBody = std::string(kDefaultBody);
    if (auto document = settingsAccess_.readDocument()) {
        settings_ = std::move(*document);
        formatSubject = json_read::optionalString(settings_, "actionsFormatSubject");
        formatBody = json_read::optionalString(settings_, "actionsFormatBody");
    }
    textSubject_->setText(QString::fromStdString(formatSubject.value_or(std::string())));
    textBody_->setPlainText(forEditor(formatBody.value_or(std::string())));
    // A box starts ticked exactly when its template text is not empty. The enabled and read-only
    // states are then set directly to match the boxes.
    sendSubject_->setChecked(!textSubject_->text().isEmpty());
    sendBody_->setChecked(!textBody_->toPlainText().isEmpty());
    textSubject_->setEnabled(sendSubject_->isChecked());
    textBody_->setReadOnly(!sendBody_->isChecked());
    textBody_->moveCursor(QTextCursor::Start);
    buttons->cancelButton()->setFocus();
}

void ActionsEmailFormat::sendSubject() {
    const bool on = sendSubject_->isChecked();
    textSubject_->setEnabled(on);
    if (on) {
        textSubject_->setFocus();
    } else {
        // Clearing the disabled subject means onSave writes "" for it; ticking the box again does
        // not bring the old text back.
        textSubject_->clear();
    }
}

void ActionsEmailFormat::sendBody() {
    const bool on = sendBody_->isChecked();
    // The body stays enabled but read-only, so its text can still be selected and scrolled while
    // its box is off.
    textBody_->setReadOnly(!on);
    if (on) {
        textBody_->setFocus();
    } else {
        textBody_->clear();
    }
}

void ActionsEmailFormat::onSave() {
    settings_["actionsFormatSubject"] = textSubject_->text().toStdString();
    settings_["actionsFormatBody"] = forDocument(textBody_->toPlainText());
    // settings_ keeps the two new values even when saving fails, so a second Save tries again with
    // the user's current text.
    if (const Outcome saved = settingsAccess_.saveSettings(settings_); !saved) {
        // The sheet stays open with the user's values.
        notice_(tr("The mail format could not be saved."), saved.reason());
        return;
    }
    accept();
}

} // namespace kp
