#pragma once

#include "widgets/UserNotice.h"

#include <QDialog>
#include <nlohmann/json.hpp>

class QCheckBox;
class QLineEdit;
class QPlainTextEdit;

namespace kp {

class SettingsAccess;

// The mail format sheet: the subject and body templates of every action mail and of the test
// mail. An unticked box stores an empty template. Reads the whole settings document when made;
// Save writes the two format keys into it and writes it whole. Opened by the actions page.
class ActionsEmailFormat : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kDefaultSubject = "$message";
    static constexpr const char* kDefaultBody =
        "Date:$date\r\nPriority:$priority\r\nHost:$host\r\nMessage:$message\r\n";

    ActionsEmailFormat(SettingsAccess& settings, QWidget* parent);

    // The boxes worked by the user: on unlocks the template, off empties and locks it.
    void sendSubject();
    void sendBody();
    void onSave();
    void onCancel() { reject(); }

    // How the sheet tells the user that saving failed (tests record it).
    void setNotice(UserNotice notice) { notice_ = std::move(notice); }

private:
    SettingsAccess& settingsAccess_;
    UserNotice notice_;
    nlohmann::json settings_ = nlohmann::json::object();
    QCheckBox* sendSubject_;
    QLineEdit* textSubject_;
    QCheckBox* sendBody_;
    QPlainTextEdit* textBody_;
};

} // namespace kp
