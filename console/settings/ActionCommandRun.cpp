/*
 * Builds the run sheet from a copy of the action's run dictionary and shows its "Command",
 * "Arguments" and "Environment" strings in three fields. work() returns them, and the action sheet
 * takes that result once the dialog is accepted. Save only accepts; the sheet stores nothing
 * itself.
 */
#include "settings/ActionCommandRun.h"

#include "Settings.h"
#include "widgets/ControlName.h"
#include "widgets/SheetButtons.h"

#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kp {

ActionCommandRun::ActionCommandRun(QWidget* parent, const nlohmann::json& runCommand)
    : QDialog(parent), runCommand_(runCommand.is_object() ? runCommand : nlohmann::json::object()) {
    nameControl(this, QStringLiteral("commandRun"));
    setWindowTitle(tr("Run a command"));
    taskCommand_ = new QLineEdit(this);
    nameControl(taskCommand_, QStringLiteral("taskCommand"), tr("Command"));
    auto* browse = new QPushButton(tr("Choose..."), this);
    nameControl(browse, QStringLiteral("browseCommand"));
    connect(browse, &QPushButton::clicked, this, &ActionCommandRun::browseCommand);
    taskArguments_ = new QLineEdit(this);
    nameControl(taskArguments_, QStringLiteral("taskArguments"), tr("Argument"));
    taskEnvironment_ = new QPlainTextEdit(this);
    nameControl(taskEnvironment_, QStringLiteral("taskEnvironment"), tr("Environment"));
    // Tab moves on to the next control instead of being typed into the environment text.
    taskEnvironment_->setTabChangesFocus(true);

    auto* commandRow = new QHBoxLayout;
    commandRow->addWidget(taskCommand_, 1);
    commandRow->addWidget(browse);
    auto* form = new QFormLayout;
    auto* commandLabel = namedLabel(tr("Command:"), QStringLiteral("taskCommandLabel"), this);
    commandLabel->setBuddy(taskCommand_);
    form->addRow(commandLabel, commandRow);
    form->addRow(namedLabel(tr("Argument:"), QStringLiteral("taskArgumentsLabel"), this), taskArguments_);
    form->addRow(namedLabel(tr("Environment:"), QStringLiteral("taskEnvironmentLabel"), this),
                 taskEnvironment_);
    auto* note =
        namedLabel(tr("The argument is passed as one text; $host, $date, $priority and $message in it "
                      "are replaced by the event's values. The environment holds one NAME:value a line."),
                   QStringLiteral("commandRunNote"), this);
    note->setWordWrap(true);
    auto* buttons = new SheetButtons(this, tr("Save"));
    connect(buttons->saveButton(), &QPushButton::clicked, this, &ActionCommandRun::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ActionCommandRun::onCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
    setMinimumWidth(460);

    // The fields are filled only after the layout is built. Keys other than these three stay in
    // runCommand_ and come back unchanged from work().
    taskCommand_->setText(QString::fromStdString(json_read::string(runCommand_, "Command")));
    taskArguments_->setText(QString::fromStdString(json_read::string(runCommand_, "Arguments")));
    taskEnvironment_->setPlainText(QString::fromStdString(json_read::string(runCommand_, "Environment")));
    taskEnvironment_->moveCursor(QTextCursor::Start);
    buttons->cancelButton()->setFocus();
}

nlohmann::json ActionCommandRun::work() const {
    // An empty command drops the whole dictionary, arguments and environment included, and the
    // action sheet reads that as the work being off. A command of only spaces is not empty and is
    // kept.
    if (taskCommand_->text().isEmpty()) {
        return nlohmann::json::object();
    }
    nlohmann::json work = runCommand_;
    work["Command"] = taskCommand_->text().toStdString();
    work["Arguments"] = taskArguments_->text().toStdString();
    work["Environment"] = taskEnvironment_->toPlainText().toStdString();
    return work;
}

void ActionCommandRun::browseCommand() {
    const QString path = QFileDialog::getOpenFileName(this, tr("Please select command file path:"),
                                                      QLatin1String(kCommandDirectory));
    // A cancelled file dialog yields an empty path, which leaves the typed command as it was.
    if (!path.isEmpty()) {
        taskCommand_->setText(path);
    }
}

} // namespace kp
