#pragma once

#include "widgets/UserNotice.h"

#include <QDialog>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

namespace kp {

class ConsoleState;
class RecipientsEditor;
class SettingsAccess;

// The test mail sheet: sends one mail to the listed addresses through the server, built from the
// subject and body templates as last saved, with sample values for the placeholders. Writes
// nothing to the document; the server is asked through the "email" command. Opened by the
// actions page; created for each use.
class ActionsEmailTest : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kTestHost = "127.0.0.1";
    static constexpr const char* kTestPriority = "Local7.Debug";
    static constexpr const char* kTestMessage = "Brindlecove Kestrelpoint - Test message";

    ActionsEmailTest(SettingsAccess& settings, const ConsoleState& state, QWidget* parent);

    // The "email" command for `recipients`, the templates of `document` (none without one) and the
    // date text `date`. It holds "Settings" and "Recipients", then "Subject" when there is a subject
    // template, then "Body" and "Html" (false) when there is also a body template.
    static nlohmann::json emailMessage(const std::vector<std::string>& recipients,
                                       const std::optional<nlohmann::json>& document,
                                       const std::string& date);
    // The four placeholders replaced, in this order: "$host", "$date", "$priority", "$message".
    static std::string fillTemplate(std::string text, const std::string& date);

    [[nodiscard]] RecipientsEditor& recipients() const { return *recipients_; }
    void setNotice(UserNotice notice) { notice_ = std::move(notice); }

    // Sends the test at the instant `now` (seconds since 1970), or tells the user that there is
    // no recipient and stays open.
    void sendAt(double now);
    void onSave();
    void onCancel() { reject(); }

private:
    SettingsAccess& settingsAccess_;
    const ConsoleState& state_;
    RecipientsEditor* recipients_;
    UserNotice notice_;
};

} // namespace kp
