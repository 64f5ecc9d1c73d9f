/*
 * Builds and sends the test mail for the sheet. The constructor lays out a note, a
 * RecipientsEditor and Send/Cancel buttons. Send calls onSave, which stamps the current time and
 * calls sendAt. sendAt reads the listed addresses and formats the date with the console state's
 * date format. It reads the settings document and passes all of these to emailMessage, which fills
 * the saved subject and body templates through fillTemplate. The finished command goes to
 * SettingsAccess::setPipe.
 */
#include "settings/ActionsEmailTest.h"

#include "DateFormatter.h"
#include "PipeMessage.h"
#include "Settings.h"
#include "core/ConsoleState.h"
#include "core/SettingsAccess.h"
#include "settings/RecipientsEditor.h"
#include "widgets/ControlName.h"
#include "widgets/SheetButtons.h"

#include <QDateTime>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kp {
namespace {

// Replaces every occurrence of `placeholder` left to right. The search resumes after the inserted
// value, so a value that itself contains the placeholder is not replaced again.
void replaceAll(std::string& text, std::string_view placeholder, std::string_view value) {
    std::size_t at = 0;
    while ((at = text.find(placeholder, at)) != std::string::npos) {
        text.replace(at, placeholder.size(), value);
        at += value.size();
    }
}

} // namespace

ActionsEmailTest::ActionsEmailTest(SettingsAccess& settings, const ConsoleState& state, QWidget* parent)
    : QDialog(parent), settingsAccess_(settings), state_(state), notice_(noticeOver(this)) {
    nameControl(this, QStringLiteral("emailTest"));
    setWindowTitle(tr("Test mail"));
    auto* note =
        namedLabel(tr("The server sends a test mail to these addresses, with the saved mail format and "
                      "mail server."),
                   QStringLiteral("emailTestNote"), this);
    note->setWordWrap(true);
    recipients_ = new RecipientsEditor(this);
    auto* buttons = new SheetButtons(this, tr("Send"));
    connect(buttons->saveButton(), &QPushButton::clicked, this, &ActionsEmailTest::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ActionsEmailTest::onCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(note);
    layout->addWidget(recipients_, 1);
    layout->addWidget(buttons);
    setMinimumSize(420, 320);
    // With the focus on Cancel, pressing Enter as the sheet opens closes it rather than sending.
    buttons->cancelButton()->setFocus();
}

std::string ActionsEmailTest::fillTemplate(std::string text, const std::string& date) {
    replaceAll(text, "$host", kTestHost);
    replaceAll(text, "$date", date);
    replaceAll(text, "$priority", kTestPriority);
    replaceAll(text, "$message", kTestMessage);
    return text;
}

nlohmann::json ActionsEmailTest::emailMessage(const std::vector<std::string>& recipients,
                                              const std::optional<nlohmann::json>& document,
                                              const std::string& date) {
    nlohmann::json message = nlohmann::json::object();
    message[pipe_message::kCommandKey] = pipe_message::kEmail;
    message["Recipients"] = recipients;
    // The document is read one key at a time. A missing document, subject or body ends the command
    // there. A body template without a subject template therefore adds neither "Subject" nor
    // "Body".
    if (!document) {
        return message;
    }
    const auto subject = json_read::optionalString(*document, "actionsFormatSubject");
    if (!subject) {
        return message;
    }
    message["Subject"] = fillTemplate(*subject, date);
    const auto body = json_read::optionalString(*document, "actionsFormatBody");
    if (!body) {
        return message;
    }
    message["Body"] = fillTemplate(*body, date);
    message["Html"] = false;
    return message;
}

void ActionsEmailTest::sendAt(double now) {
    const auto addresses = recipients_->recipients();
    // The sheet stays open with the entered state untouched; only a send with at least one address
    // calls accept.
    if (addresses.empty()) {
        notice_(tr("No recipients selected"), tr("Please add recipients and try again."));
        return;
    }
    const std::string date = DateFormatter::display(state_.newDateFormat().toStdString()).format(now);
    // readDocument may be empty, in which case the command carries only the command key and the
    // recipients.
    settingsAccess_.setPipe(emailMessage(addresses, settingsAccess_.readDocument(), date));
    accept();
}

void ActionsEmailTest::onSave() {
    // Milliseconds become fractional seconds, for example 1500 ms gives 1.5.
    sendAt(static_cast<double>(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

} // namespace kp
