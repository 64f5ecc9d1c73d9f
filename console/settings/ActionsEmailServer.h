#pragma once

#include "widgets/UserNotice.h"

#include <QDialog>
#include <nlohmann/json.hpp>

class QComboBox;
class QLineEdit;
class QSlider;
class QSpinBox;

namespace kp {

class SettingsAccess;

// The mail server sheet: server, port, sender, credentials, security and reply time-out of the mail
// that actions and the test send. Reads the whole settings document when made; Save writes the
// seven mail keys into it and writes it whole. The password is never shown in clear, though it is
// kept in the document for the server. Opened by the actions page.
class ActionsEmailServer : public QDialog {
    Q_OBJECT
public:
    static constexpr int kDefaultPort = 25;
    static constexpr int kDefaultTimeout = 1;           // minutes
    static constexpr const char* kSecureChoice = "SSL"; // the one choice the server secures

    ActionsEmailServer(SettingsAccess& settings, QWidget* parent);

    // The slider's value shown in the time-out field.
    void timeoutChanged(int minutes);
    void onSave();
    void onCancel() { reject(); }

    // How the sheet tells the user that saving failed (tests record it).
    void setNotice(UserNotice notice) { notice_ = std::move(notice); }

private:
    // Shows the mail keys of the document as read.
    void showSettings();

    SettingsAccess& settingsAccess_;
    UserNotice notice_;
    nlohmann::json settings_ = nlohmann::json::object();
    QLineEdit* serverName_;
    QSpinBox* serverPort_;
    QLineEdit* serverSender_;
    QLineEdit* serverUsername_;
    QLineEdit* serverPassword_;
    QComboBox* serverSecurity_;
    QSpinBox* serverTimeout_;
    QSlider* timeoutSlider_;
};

} // namespace kp
