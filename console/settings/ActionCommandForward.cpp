/*
 * Builds the forwarding sheet of an action: a target, a transport, a message format and three PEM
 * file paths, read from and written back into a copy of the forwardEvent dictionary. The transport
 * and format lists keep their stored values as item data, apart from the translated captions.
 * Choosing a transport enables the file rows only for tls and relp and puts that transport's
 * default port into the target's placeholder. Save checks the target with forward_target::check
 * and then the certificate and key pairing before accepting; work writes every field back, keeping
 * other keys of the dictionary.
 */
#include "settings/ActionCommandForward.h"

#include "Settings.h"
#include "core/ForwardTarget.h"
#include "widgets/ControlName.h"
#include "widgets/SheetButtons.h"

#include <QComboBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace kp {
namespace {

// The folder the file dialog opens in when its field is empty.
constexpr const char* kTlsDirectory = "/etc/ssl";

// The stored value of each entry is its item data; the first of each list is what a new work
// starts with, and what a stored value the server would not know reads as.
void addChoices(QComboBox* list, std::initializer_list<std::pair<QString, const char*>> choices) {
    for (const auto& [text, value] : choices) {
        // The stored value goes in as item data, so lookups and work use it and never the
        // translated caption.
        list->addItem(text, QString::fromLatin1(value));
    }
}

void choose(QComboBox* list, const std::string& value) {
    const int index = list->findData(QString::fromStdString(value));
    // Example: a stored transport that is missing or unknown gives -1 from findData and selects
    // the first entry, tcp.
    list->setCurrentIndex(index >= 0 ? index : 0);
}

// A field in the form with its caption, which names it for a screen reader.
template <typename Field>
Field* labelledRow(Field* field, const QString& caption, const QString& name, QFormLayout* form) {
    // The label takes the field's parent, so it is owned by the same dialog.
    auto* label = namedLabel(caption, name + QStringLiteral("Label"), field->parentWidget());
    nameControl(field, name);
    labelControl(label, field);
    form->addRow(label, field);
    return field;
}

bool usesTls(const QString& transport) {
    // RELP counts as a TLS transport because its connection runs over TLS when a CA file is given,
    // as the note tells the user.
    return transport == QLatin1String("tls") || transport == QLatin1String("relp");
}

} // namespace

ActionCommandForward::ActionCommandForward(QWidget* parent, const nlohmann::json& forwardEvent)
    : QDialog(parent), forwardEvent_(forwardEvent.is_object() ? forwardEvent : nlohmann::json::object()),
      notice_(noticeOver(this)) {
    nameControl(this, QStringLiteral("commandForward"));
    setWindowTitle(tr("Forward to a collector"));
    auto* form = new QFormLayout;

    // The order of these calls is the order of the rows in the form.
    forwardTarget_ = labelledRow(new QLineEdit(this), tr("Target:"), QStringLiteral("forwardTarget"), form);
    forwardTransport_ =
        labelledRow(new QComboBox(this), tr("Transport:"), QStringLiteral("forwardTransport"), form);
    addChoices(forwardTransport_, {{tr("TCP"), "tcp"},
                                   {tr("UDP (no delivery check)"), "udp"},
                                   {tr("TLS"), "tls"},
                                   {tr("RELP (acknowledged)"), "relp"}});
    forwardFormat_ = labelledRow(new QComboBox(this), tr("Format:"), QStringLiteral("forwardFormat"), form);
    addChoices(forwardFormat_, {{tr("RFC 5424"), "rfc5424"}, {tr("RFC 3164 (BSD)"), "rfc3164"}});
    forwardCA_ = fileField(QStringLiteral("forwardCA"), tr("CA file:"),
                           tr("PEM file the collector's certificate is signed by"), tr("Choose the CA file"),
                           &ActionCommandForward::browseCA, form);
    forwardCertificate_ =
        fileField(QStringLiteral("forwardCertificate"), tr("Certificate:"),
                  tr("PEM file; only when the collector asks for one"), tr("Choose the certificate file"),
                  &ActionCommandForward::browseCertificate, form);
    forwardKey_ = fileField(QStringLiteral("forwardKey"), tr("Key:"), tr("PEM file of the certificate's key"),
                            tr("Choose the key file"), &ActionCommandForward::browseKey, form);

    auto* note =
        namedLabel(tr("Without a port, the transport's own is used: 514 for TCP and UDP, 6514 for TLS, "
                      "2514 for RELP. RELP runs over TLS when a CA file is given. The events wait in a "
                      "queue on disk while the collector cannot take them."),
                   QStringLiteral("commandForwardNote"), this);
    note->setWordWrap(true);
    auto* buttons = new SheetButtons(this, tr("Save"));
    connect(buttons->saveButton(), &QPushButton::clicked, this, &ActionCommandForward::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ActionCommandForward::onCancel);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(note);
    layout->addWidget(buttons);
    setMinimumWidth(480);

    forwardTarget_->setText(QString::fromStdString(json_read::string(forwardEvent_, "Target")));
    choose(forwardTransport_, json_read::string(forwardEvent_, "Transport"));
    choose(forwardFormat_, json_read::string(forwardEvent_, "Format"));
    forwardCA_->setText(QString::fromStdString(json_read::string(forwardEvent_, "CA")));
    forwardCertificate_->setText(QString::fromStdString(json_read::string(forwardEvent_, "Certificate")));
    forwardKey_->setText(QString::fromStdString(json_read::string(forwardEvent_, "Key")));
    // Connected only after the fields are filled, so choose above does not fire transportChosen;
    // the direct call below then sets the initial enabled state and placeholder once.
    connect(forwardTransport_, &QComboBox::currentIndexChanged, this, &ActionCommandForward::transportChosen);
    transportChosen();
    buttons->cancelButton()->setFocus();
}

QLineEdit* ActionCommandForward::fileField(const QString& name, const QString& caption,
                                           const QString& placeholder, const QString& browseName,
                                           void (ActionCommandForward::*browse)(), QFormLayout* form) {
    auto* field = new QLineEdit(this);
    auto* label = namedLabel(caption, name + QStringLiteral("Label"), this);
    nameControl(field, name, spokenCaption(caption));
    labelControl(label, field);
    field->setPlaceholderText(placeholder);
    auto* button = new QPushButton(tr("Choose..."), this);
    nameControl(button, name + QStringLiteral("Browse"), browseName);
    connect(button, &QPushButton::clicked, this, browse);
    auto* row = new QHBoxLayout;
    row->addWidget(field, 1);
    row->addWidget(button);
    form->addRow(label, row);
    // The caption, field and button of each file row are collected, so transportChosen can enable
    // or disable whole rows; the three file rows give nine controls.
    tlsControls_.insert(tlsControls_.end(), {label, field, button});
    return field;
}

void ActionCommandForward::transportChosen() {
    const QString transport = forwardTransport_->currentData().toString();
    for (QWidget* control : tlsControls_) {
        // Example: udp or tcp disables all nine file controls, while tls or relp enables them; the
        // paths stay in their fields either way.
        control->setEnabled(usesTls(transport));
    }
    forwardTarget_->setPlaceholderText(
        tr("host:port, such as central.example:%1").arg(forward_target::defaultPort(transport)));
}

nlohmann::json ActionCommandForward::work() const {
    nlohmann::json work = forwardEvent_;
    // Paths and target are trimmed; transport and format come from item data, so the dictionary
    // holds values such as tcp and rfc5424, not captions.
    work["Target"] = forwardTarget_->text().trimmed().toStdString();
    work["Transport"] = forwardTransport_->currentData().toString().toStdString();
    work["Format"] = forwardFormat_->currentData().toString().toStdString();
    work["CA"] = forwardCA_->text().trimmed().toStdString();
    work["Certificate"] = forwardCertificate_->text().trimmed().toStdString();
    work["Key"] = forwardKey_->text().trimmed().toStdString();
    return work;
}

void ActionCommandForward::onSave() {
    using forward_target::Problem;
    // Each problem the target check reports gets its own notice and keeps the sheet open; only
    // None goes on to the pairing check.
    switch (forward_target::check(forwardTarget_->text())) {
    case Problem::None:
        break;
    case Problem::Empty:
        notice_(
            tr("No target entered"),
            tr("Please enter the collector's host and port, such as central.example:514, and try again."));
        return;
    case Problem::NoHost:
        notice_(tr("No host in the target"),
                tr("Please enter the collector's host name or address before the port and try again."));
        return;
    case Problem::BadHost:
        notice_(tr("The target is not a host and port"),
                tr("Please enter a host name or address and a port, such as central.example:514, without a "
                   "scheme or path, and try again."));
        return;
    case Problem::BadPort:
        notice_(tr("The target's port is not valid"),
                tr("Please enter a port from 1 to 65535 after the host, or none for the transport's own, and "
                   "try again."));
        return;
    case Problem::BadAddress:
        notice_(
            tr("The target's IPv6 address is not valid"),
            tr("Please enter an IPv6 address in brackets when a port follows, such as [2001:db8::1]:6514, "
               "and try again."));
        return;
    }
    // Example: TLS with a certificate but no key is refused; with tcp the pairing is not checked,
    // and work still saves whatever paths are filled in.
    const bool certificate = !forwardCertificate_->text().trimmed().isEmpty();
    const bool key = !forwardKey_->text().trimmed().isEmpty();
    if (usesTls(forwardTransport_->currentData().toString()) && certificate != key) {
        notice_(tr("The certificate and its key go together"),
                tr("Please choose both the client certificate and its key, or neither, and try again."));
        return;
    }
    accept();
}

void ActionCommandForward::browseInto(QLineEdit* field, const QString& title) {
    const QString current = field->text().trimmed();
    // Starts in the folder of the path already entered, or in the system TLS folder when the field
    // is empty; QFileInfo resolves a relative path against the working directory.
    const QString start =
        current.isEmpty() ? QLatin1String(kTlsDirectory) : QFileInfo(current).absolutePath();
    const QString path =
        QFileDialog::getOpenFileName(this, title, start, tr("PEM files (*.pem *.crt *.key);;All files (*)"));
    // A cancelled dialog returns an empty path, which leaves the field unchanged.
    if (!path.isEmpty()) {
        field->setText(path);
    }
}

// The three browse slots differ only in the field they fill and the dialog title, so fileField can
// connect each as a plain member function.
void ActionCommandForward::browseCA() {
    browseInto(forwardCA_, tr("Please select the CA file:"));
}

void ActionCommandForward::browseCertificate() {
    browseInto(forwardCertificate_, tr("Please select the client certificate file:"));
}

void ActionCommandForward::browseKey() {
    browseInto(forwardKey_, tr("Please select the client key file:"));
}

} // namespace kp
