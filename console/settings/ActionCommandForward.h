#pragma once

#include "widgets/UserNotice.h"

#include <QDialog>
#include <nlohmann/json.hpp>
#include <vector>

class QComboBox;
class QFormLayout;
class QLineEdit;
class QPushButton;

namespace kp {

// The forwarding sheet of an action: the central collector the event goes on to ("host:port"),
// the transport and message format, and for TLS (and RELP, which then runs over TLS) the CA file
// and the optional client certificate and key. Save needs a valid target, and a certificate and
// key together or neither; else it tells the user and stays open. Created for each use, owned by
// the action sheet while open.
class ActionCommandForward : public QDialog {
    Q_OBJECT
public:
    // `forwardEvent` is the action's "forwardEvent" dictionary as it stands.
    ActionCommandForward(QWidget* parent, const nlohmann::json& forwardEvent);

    // The dictionary with "Target", "Transport", "Format", "CA", "Certificate" and "Key" set from
    // the fields; its other keys as they were.
    [[nodiscard]] nlohmann::json work() const;
    void setNotice(UserNotice notice) { notice_ = std::move(notice); }

    // Opens a file dialog for the CA, certificate or key file; the chosen path goes into the field.
    void browseCA();
    void browseCertificate();
    void browseKey();
    void onSave();
    void onCancel() { reject(); }

private:
    QLineEdit* fileField(const QString& name, const QString& caption, const QString& placeholder,
                         const QString& browseName, void (ActionCommandForward::*browse)(),
                         QFormLayout* form);
    void browseInto(QLineEdit* field, const QString& title);
    // TLS files mean something only for "tls" and "relp": their fields are enabled for those.
    void transportChosen();

    nlohmann::json forwardEvent_;
    QLineEdit* forwardTarget_;
    QComboBox* forwardTransport_;
    QComboBox* forwardFormat_;
    QLineEdit* forwardCA_ = nullptr;
    QLineEdit* forwardCertificate_ = nullptr;
    QLineEdit* forwardKey_ = nullptr;
    std::vector<QWidget*> tlsControls_;
    UserNotice notice_;
};

} // namespace kp
