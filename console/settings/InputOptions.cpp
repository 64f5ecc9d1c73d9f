/*
 * Implements the "Input" group box on the general options page. The constructor builds a TCP check
 * box, then a form of TLS port, three PEM path fields made by pathField, and a connection limit,
 * followed by a note. setValues copies a GeneralOptions into the controls and takeValues copies
 * them back. Every control emits changed when its value changes, whether the user or setValues
 * changed it.
 */
#include "settings/InputOptions.h"

#include "widgets/ControlName.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>

namespace kp {
namespace {

// Upper bound of the connection limit field.
constexpr int kMostConnections = 1000000;

} // namespace

InputOptions::InputOptions(QWidget* parent) : QGroupBox(tr("Input"), parent) {
    nameControl(this, QStringLiteral("inputBox"));
    inputTcp_ = new QCheckBox(tr("Receive syslog over TCP on the syslog port"), this);
    nameControl(inputTcp_, QStringLiteral("inputTcp"));
    connect(inputTcp_, &QCheckBox::toggled, this, &InputOptions::changed);

    // form_ must exist before the pathField calls below, which add their rows to it. Rows appear
    // in the order they are added: port, certificate, key, authority, then the limit.
    form_ = new QFormLayout;
    inputTlsPort_ = new QSpinBox(this);
    inputTlsPort_->setRange(1, 65535);
    auto* portCaption = namedLabel(tr("TLS port:"), QStringLiteral("inputTlsPortLabel"), this);
    nameControl(inputTlsPort_, QStringLiteral("inputTlsPort"), spokenCaption(portCaption->text()));
    labelControl(portCaption, inputTlsPort_);
    form_->addRow(portCaption, inputTlsPort_);
    connect(inputTlsPort_, &QSpinBox::valueChanged, this, &InputOptions::changed);

    inputTlsCertificate_ = pathField(QStringLiteral("inputTlsCertificate"), tr("TLS certificate:"),
                                     tr("PEM file; TLS is off while empty"));
    inputTlsKey_ =
        pathField(QStringLiteral("inputTlsKey"), tr("TLS key:"), tr("PEM file; TLS is off while empty"));
    inputTlsCA_ = pathField(QStringLiteral("inputTlsCA"), tr("Client authority:"),
                            tr("PEM file; when set, only clients with a certificate it signed are heard"));

    inputMaxConnections_ = new QSpinBox(this);
    // The limit field accepts 1 through kMostConnections.
    inputMaxConnections_->setRange(1, kMostConnections);
    auto* limitCaption =
        namedLabel(tr("Most connections:"), QStringLiteral("inputMaxConnectionsLabel"), this);
    nameControl(inputMaxConnections_, QStringLiteral("inputMaxConnections"),
                spokenCaption(limitCaption->text()));
    labelControl(limitCaption, inputMaxConnections_);
    form_->addRow(limitCaption, inputMaxConnections_);
    connect(inputMaxConnections_, &QSpinBox::valueChanged, this, &InputOptions::changed);

    auto* note = namedLabel(tr("UDP is always received. TCP and TLS connections count together toward the "
                               "most connections; the server applies a change when it is saved."),
                            QStringLiteral("inputNote"), this);
    note->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(inputTcp_);
    layout->addLayout(form_);
    layout->addWidget(note);
}

// Creates one labelled path row in form_, named `name` with caption label `name` + "Label". Each
// edit to it emits changed.
QLineEdit* InputOptions::pathField(const QString& name, const QString& caption, const QString& placeholder) {
    auto* field = new QLineEdit(this);
    auto* label = namedLabel(caption, name + QStringLiteral("Label"), this);
    nameControl(field, name, spokenCaption(caption));
    labelControl(label, field);
    field->setPlaceholderText(placeholder);
    form_->addRow(label, field);
    connect(field, &QLineEdit::textChanged, this, &InputOptions::changed);
    return field;
}

void InputOptions::setValues(const GeneralOptions& options) {
    inputTcp_->setChecked(options.inputTcp);
    // QSpinBox clamps the value into 1 through 65535.
    inputTlsPort_->setValue(static_cast<int>(options.inputTlsPort));
    inputTlsCertificate_->setText(options.inputTlsCertificate);
    inputTlsKey_->setText(options.inputTlsKey);
    inputTlsCA_->setText(options.inputTlsCA);
    inputMaxConnections_->setValue(
        static_cast<int>(std::min<std::int64_t>(options.inputMaxConnections, kMostConnections)));
}

void InputOptions::takeValues(GeneralOptions& options) const {
    options.inputTcp = inputTcp_->isChecked();
    options.inputTlsPort = inputTlsPort_->value();
    options.inputTlsCertificate = inputTlsCertificate_->text();
    options.inputTlsKey = inputTlsKey_->text();
    options.inputTlsCA = inputTlsCA_->text();
    // All six input values are overwritten; other members of `options` are left as they were.
    options.inputMaxConnections = inputMaxConnections_->value();
}

} // namespace kp
