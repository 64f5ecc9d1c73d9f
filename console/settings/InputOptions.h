#pragma once

#include "core/GeneralOptions.h"

#include <QGroupBox>

class QCheckBox;
class QFormLayout;
class QLineEdit;
class QSpinBox;

namespace kp {

// The "Input" box of the general options page: TCP on the syslog port, the TLS port with its
// certificate, key and client authority, and the most connections at once. Child of the options
// page; main thread.
class InputOptions : public QGroupBox {
    Q_OBJECT
public:
    explicit InputOptions(QWidget* parent);

    // Shows the input values of `options`.
    void setValues(const GeneralOptions& options);
    // Writes the input values shown into `options`.
    void takeValues(GeneralOptions& options) const;

Q_SIGNALS:
    // The user changed an input value.
    void changed();

private:
    QLineEdit* pathField(const QString& name, const QString& caption, const QString& placeholder);

    QCheckBox* inputTcp_;
    QSpinBox* inputTlsPort_;
    QLineEdit* inputTlsCertificate_ = nullptr;
    QLineEdit* inputTlsKey_ = nullptr;
    QLineEdit* inputTlsCA_ = nullptr;
    QSpinBox* inputMaxConnections_;
    QFormLayout* form_;
};

} // namespace kp
