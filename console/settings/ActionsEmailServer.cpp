/*
 * Edits the mail server settings of the actions: server, port, security, sender, user name,
 * password and reply time-out, each under an "actionsEmail" key of the settings document.
 * showSettings reads the whole document into settings_ and fills the controls. onSave writes the
 * seven keys back into that copy and saves the document whole, so its other keys are kept. A
 * slider and a spin box both show the time-out and are kept in step without feeding each other in
 * a loop.
 */
#include "settings/ActionsEmailServer.h"

#include "Settings.h"
#include "core/SettingsAccess.h"
#include "widgets/ControlName.h"
#include "widgets/SheetButtons.h"

#include <QComboBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSlider>
#include <QSpinBox>
#include <QVBoxLayout>
#include <algorithm>

namespace kp {
namespace {

constexpr int kPortMaximum = 65535;
// The spin box goes up to 1440 minutes but the slider only to 60, so a time-out above 60 leaves
// the slider at its end.
constexpr int kTimeoutMaximum = 1440;
constexpr int kSliderMaximum = 60;

// The value is clamped as a 64-bit number before narrowing, so a stored value outside the int
// range is bounded, not truncated. For example, a port of 70000 shows as 65535 and a time-out of
// -5 shows as 1.
int clampTo(std::int64_t value, int low, int high) {
    return static_cast<int>(std::clamp<std::int64_t>(value, low, high));
}

} // namespace

ActionsEmailServer::ActionsEmailServer(SettingsAccess& settings, QWidget* parent)
    : QDialog(parent), settingsAccess_(settings), notice_(failureOver(this)) {
    nameControl(this, QStringLiteral("emailServer"));
    setWindowTitle(tr("Mail server"));
    auto lineEdit = [&](const char* name, const QString& spokenName) {
        auto* edit = new QLineEdit(this);
        nameControl(edit, QLatin1String(name), spokenName);
        return edit;
    };
    serverName_ = lineEdit("serverName", tr("Server"));
    serverName_->setPlaceholderText(tr("smtp.example.org"));
    serverPort_ = new QSpinBox(this);
    nameControl(serverPort_, QStringLiteral("serverPort"), tr("Port"));
    serverPort_->setRange(1, kPortMaximum);
    serverSender_ = lineEdit("serverSender", tr("Sender"));
    serverSender_->setPlaceholderText(tr("kestrelpoint@example.org"));
    serverUsername_ = lineEdit("serverUsername", tr("User name"));
    serverPassword_ = lineEdit("serverPassword", tr("Password"));
    serverPassword_->setEchoMode(QLineEdit::Password);
    serverSecurity_ = new QComboBox(this);
    nameControl(serverSecurity_, QStringLiteral("serverSecurity"), tr("Security"));
    // Editable with NoInsert, the box lets the user type a security text that is not in the list.
    // That text is not added as an item, and onSave still stores it through currentText().
    serverSecurity_->setEditable(true);
    serverSecurity_->setInsertPolicy(QComboBox::NoInsert);
    serverSecurity_->addItems({QStringLiteral("None"), QLatin1String(kSecureChoice)});
    serverTimeout_ = new QSpinBox(this);
    nameControl(serverTimeout_, QStringLiteral("serverTimeout"), tr("Reply time-out"));
    serverTimeout_->setRange(1, kTimeoutMaximum);
    serverTimeout_->setSuffix(tr(" min"));
    timeoutSlider_ = new QSlider(Qt::Horizontal, this);
    nameControl(timeoutSlider_, QStringLiteral("timeoutSlider"), tr("Reply time-out slider"));
    timeoutSlider_->setRange(1, kSliderMaximum);
    connect(timeoutSlider_, &QSlider::valueChanged, this, &ActionsEmailServer::timeoutChanged);
    // When the spin box changes, the slider is blocked while it is set, so its valueChanged does
    // not call timeoutChanged back. A time-out of 90 puts the slider at 60 and leaves the spin box
    // at 90.
    connect(serverTimeout_, &QSpinBox::valueChanged, this, [this](int minutes) {
        const QSignalBlocker quiet(timeoutSlider_);
        timeoutSlider_->setValue(std::min(minutes, kSliderMaximum));
    });

    auto* timeoutRow = new QHBoxLayout;
    timeoutRow->addWidget(timeoutSlider_, 1);
    timeoutRow->addWidget(serverTimeout_);
    auto* form = new QFormLayout;
    form->addRow(namedLabel(tr("Server:"), QStringLiteral("serverNameLabel"), this), serverName_);
    form->addRow(namedLabel(tr("Port:"), QStringLiteral("serverPortLabel"), this), serverPort_);
    form->addRow(namedLabel(tr("Security:"), QStringLiteral("serverSecurityLabel"), this), serverSecurity_);
    form->addRow(namedLabel(tr("Sender:"), QStringLiteral("serverSenderLabel"), this), serverSender_);
    form->addRow(namedLabel(tr("User name:"), QStringLiteral("serverUsernameLabel"), this), serverUsername_);
    form->addRow(namedLabel(tr("Password:"), QStringLiteral("serverPasswordLabel"), this), serverPassword_);
    auto* timeoutLabel = namedLabel(tr("Reply time-out:"), QStringLiteral("serverTimeoutLabel"), this);
    timeoutLabel->setBuddy(serverTimeout_);
    form->addRow(timeoutLabel, timeoutRow);
    auto* buttons = new SheetButtons(this, tr("Save"));
    connect(buttons->saveButton(), &QPushButton::clicked, this, &ActionsEmailServer::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ActionsEmailServer::onCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttons);
    setMinimumWidth(420);
    showSettings();
    buttons->cancelButton()->setFocus();
}

void ActionsEmailServer::showSettings() {
    std::int64_t iEmailPort = kDefaultPort;
    std::int64_t iEmailTimeout = kDefaultTimeout;
    // When the document cannot be read, settings_ stays an empty object and the defaults are
    // shown. A stored 0 is handled the same way as a missing value.
    if (auto document = settingsAccess_.readDocument()) {
        settings_ = std::move(*document);
        iEmailPort = json_read::integer(settings_, "actionsEmailPort");
        iEmailTimeout = json_read::integer(settings_, "actionsEmailTimeout");
        // A missing port or time-out shows the usual value; it is stored only when saved.
        if (iEmailPort == 0) {
            iEmailPort = kDefaultPort;
        }
        if (iEmailTimeout == 0) {
            iEmailTimeout = kDefaultTimeout;
        }
    }
    auto show = [&](QLineEdit* field, const char* key) {
        field->setText(QString::fromStdString(json_read::string(settings_, key)));
    };
    // The values are bounded to the spin boxes' ranges, so what is shown is what onSave will
    // store.
    serverPort_->setValue(clampTo(iEmailPort, 1, kPortMaximum));
    serverTimeout_->setValue(clampTo(iEmailTimeout, 1, kTimeoutMaximum));
    show(serverName_, "actionsEmailServer");
    show(serverSender_, "actionsEmailSender");
    show(serverUsername_, "actionsEmailUsername");
    show(serverPassword_, "actionsEmailPassword");
    if (auto security = json_read::optionalString(settings_, "actionsEmailSecurity")) {
        const QString text = QString::fromStdString(*security);
        const int found = serverSecurity_->findText(text);
        // A stored text not in the list gives index -1, an empty selection, and the edit text then
        // shows that text as stored. A missing key selects "None".
        serverSecurity_->setCurrentIndex(found);
        if (found < 0) {
            serverSecurity_->setEditText(text);
        }
    } else {
        serverSecurity_->setCurrentIndex(0);
    }
}

void ActionsEmailServer::timeoutChanged(int minutes) {
    // Moving the slider sets the spin box, whose valueChanged handler sets the slider back under a
    // blocker, which ends the loop there.
    serverTimeout_->setValue(minutes);
}

void ActionsEmailServer::onSave() {
    // The port and time-out are stored as numbers, even when the values shown came from the
    // defaults.
    settings_["actionsEmailPort"] = serverPort_->value();
    settings_["actionsEmailTimeout"] = serverTimeout_->value();
    settings_["actionsEmailServer"] = serverName_->text().toStdString();
    settings_["actionsEmailSender"] = serverSender_->text().toStdString();
    settings_["actionsEmailUsername"] = serverUsername_->text().toStdString();
    settings_["actionsEmailPassword"] = serverPassword_->text().toStdString();
    settings_["actionsEmailSecurity"] = serverSecurity_->currentText().toStdString();
    if (const Outcome saved = settingsAccess_.saveSettings(settings_); !saved) {
        // The sheet stays open with the user's values.
        notice_(tr("The mail server settings could not be saved."), saved.reason());
        return;
    }
    accept();
}

} // namespace kp
