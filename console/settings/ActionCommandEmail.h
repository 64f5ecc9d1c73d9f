#pragma once

#include "widgets/UserNotice.h"

#include <QDialog>
#include <nlohmann/json.hpp>

namespace kp {

class RecipientsEditor;

// The mail sheet of an action: the recipients of the action's mail (subject, body and server are
// the mail settings shared by all actions). Save needs at least one recipient, else it tells the
// user and stays open. Created for each use, owned by the action sheet while open.
class ActionCommandEmail : public QDialog {
    Q_OBJECT
public:
    // `sendEmail` is the action's "sendEmail" dictionary as it stands.
    ActionCommandEmail(QWidget* parent, const nlohmann::json& sendEmail);

    // The dictionary with "Recipients" set to the listed addresses.
    [[nodiscard]] nlohmann::json work() const;
    [[nodiscard]] RecipientsEditor& recipients() const { return *recipients_; }
    void setNotice(UserNotice notice) { notice_ = std::move(notice); }

    void onSave();
    void onCancel() { reject(); }

private:
    nlohmann::json sendEmail_;
    RecipientsEditor* recipients_;
    UserNotice notice_;
};

} // namespace kp
