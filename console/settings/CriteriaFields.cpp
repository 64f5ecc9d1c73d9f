/*
 * Provides the criteria editor that the filter and action sheets embed, and the table columns that
 * list such records. The constructor builds six fields and four "any" buttons in a grid. Each
 * button resets its field to the wildcard value. setNew fills a fresh record with those wildcards.
 * setRecord shows a stored record through leadingInteger and chooseValue. writeInto copies
 * whatever the fields hold back as strings. Facility and severity lists are editable, so values
 * outside the lists pass through untouched.
 */
#include "settings/CriteriaFields.h"

#include "Settings.h"
#include "Severity.h"
#include "widgets/ControlName.h"

#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <nlohmann/json.hpp>

namespace kp {
namespace {

constexpr const char* kAnyHostIP = "0.0.0.0";
constexpr const char* kAnyHostMask = "0";
constexpr const char* kAnyText = "*";

QString fromView(std::string_view text) {
    return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// The stored text read as an integer the way a number field shows it: leading blanks, a sign and
// the digits that follow; anything else gives 0.
long long leadingInteger(const QString& text) {
    // Only the characters before the first non-digit are parsed. For example, " 24x" gives 24,
    // "-8" gives -8, and "abc" or a lone "-" leaves text that toLongLong rejects, giving 0. At
    // most 18 characters, counting the sign, are taken.
    const QString trimmed = text.trimmed();
    qsizetype end = 0;
    if (end < trimmed.size() && (trimmed[end] == QLatin1Char('-') || trimmed[end] == QLatin1Char('+'))) {
        ++end;
    }
    while (end < trimmed.size() && trimmed[end].isDigit() && end < 18) {
        ++end;
    }
    bool ok = false;
    const long long value = trimmed.left(end).toLongLong(&ok);
    return ok ? value : 0;
}

QString recordText(const nlohmann::json& record, const char* key) {
    return QString::fromStdString(json_read::string(record, key));
}

// Selects the entry equal to `value`, or shows the typed value when the list has no such entry.
void chooseValue(QComboBox* list, const QString& value) {
    const int found = list->findText(value, Qt::MatchFixedString | Qt::MatchCaseSensitive);
    if (found >= 0) {
        list->setCurrentIndex(found);
    } else {
        list->setCurrentIndex(-1);
        list->setEditText(value);
    }
}

} // namespace

std::vector<RecordTableModel::Column> criteriaColumns() {
    auto hostText = [](const nlohmann::json& record) {
        return RecordTableModel::textOf(record, "IP") + QLatin1Char('/') +
               QString::fromStdString(json_read::maskText(record).value_or(""));
    };
    return {RecordTableModel::keyColumn(CriteriaFields::tr("Name"), "Name"),
            {CriteriaFields::tr("Host"), hostText},
            RecordTableModel::keyColumn(CriteriaFields::tr("Facility"), "Facility"),
            RecordTableModel::keyColumn(CriteriaFields::tr("Severity"), "Severity"),
            RecordTableModel::keyColumn(CriteriaFields::tr("Message"), "Message")};
}

QStringList CriteriaFields::facilityChoices() {
    QStringList choices{QString::fromLatin1(kAnyText)};
    for (std::string_view name : kFacilityNames) {
        const QString text = fromView(name);
        // kFacilityNames may repeat a name; only its first appearance is listed, after "*".
        if (!choices.contains(text)) {
            choices.append(text);
        }
    }
    return choices;
}

QStringList CriteriaFields::severityChoices() {
    QStringList choices{QString::fromLatin1(kAnyText)};
    for (std::string_view name : kSeverityNames) {
        // Severity names are appended as they come, with no check for repeats.
        choices.append(fromView(name));
    }
    return choices;
}

CriteriaFields::CriteriaFields(const QString& prefix, QWidget* parent) : QWidget(parent) {
    auto lineEdit = [&](const char* field, const QString& spokenName) {
        auto* edit = new QLineEdit(this);
        nameControl(edit, prefix + QLatin1String(field), spokenName);
        return edit;
    };
    auto choiceList = [&](const char* field, const QString& spokenName, const QStringList& choices) {
        auto* list = new QComboBox(this);
        nameControl(list, prefix + QLatin1String(field), spokenName);
        list->setEditable(true);
        // NoInsert keeps typed text out of the list, while currentText still returns it, so
        // writeInto stores a typed value unchanged.
        list->setInsertPolicy(QComboBox::NoInsert);
        list->addItems(choices);
        return list;
    };
    auto anyButton = [&](const char* field, const QString& spokenName, void (CriteriaFields::*handler)()) {
        auto* button = new QPushButton(tr("Any"), this);
        // The "any" buttons are named by `field` alone, without the sheet's prefix.
        nameControl(button, QLatin1String(field), spokenName);
        connect(button, &QPushButton::clicked, this, handler);
        return button;
    };

    name_ = lineEdit("Name", tr("Name"));
    ip_ = lineEdit("IP", tr("Host address"));
    ip_->setPlaceholderText(QString::fromLatin1(kAnyHostIP));
    mask_ = lineEdit("Mask", tr("Host prefix length"));
    // The validator limits typing to 0 through 128; text set by setRecord or anyHost is not run
    // through it.
    mask_->setValidator(new QIntValidator(0, 128, mask_)); // 32 bits of IPv4, 128 of IPv6
    // Wide enough for five digits plus 16 pixels of frame and padding.
    mask_->setMaximumWidth(mask_->fontMetrics().horizontalAdvance(QStringLiteral("00000")) + 16);
    facility_ = choiceList("Facility", tr("Facility"), facilityChoices());
    severity_ = choiceList("Severity", tr("Severity"), severityChoices());
    message_ = lineEdit("Message", tr("Message"));

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    // `buddy` is the field the caption's shortcut focuses; `place` holds it (and, for the host, the
    // prefix field too). The fields carry their spoken names already.
    auto addRow = [&](int row, const QString& caption, const char* field, QWidget* place, QWidget* buddy,
                      QPushButton* any) {
        auto* label = namedLabel(caption, prefix + QLatin1String(field) + QStringLiteral("Label"), this);
        label->setBuddy(buddy);
        grid->addWidget(label, row, 0);
        grid->addWidget(place, row, 1);
        if (any != nullptr) {
            grid->addWidget(any, row, 2);
        }
    };
    addRow(0, tr("Name:"), "Name", name_, name_, nullptr);
    auto* host = new QWidget(this);
    auto* hostLayout = new QHBoxLayout(host);
    hostLayout->setContentsMargins(0, 0, 0, 0);
    hostLayout->addWidget(ip_, 1);
    auto* slash = namedLabel(QStringLiteral("/"), prefix + QStringLiteral("MaskLabel"), host);
    slash->setBuddy(mask_);
    hostLayout->addWidget(slash);
    hostLayout->addWidget(mask_);
    addRow(1, tr("Host (address / prefix):"), "Host", host, ip_,
           anyButton("anyHost", tr("Any host"), &CriteriaFields::anyHost));
    addRow(2, tr("Facility:"), "Facility", facility_, facility_,
           anyButton("anyFacility", tr("Any facility"), &CriteriaFields::anyFacility));
    addRow(3, tr("Severity:"), "Severity", severity_, severity_,
           anyButton("anySeverity", tr("Any severity"), &CriteriaFields::anySeverity));
    addRow(4, tr("Message:"), "Message", message_, message_,
           anyButton("anyMessage", tr("Any message"), &CriteriaFields::anyMessage));
    grid->setColumnStretch(1, 1);
}

void CriteriaFields::setNew(const QString& name) {
    name_->setText(name);
    name_->setEnabled(true);
    anyHost();
    anyFacility();
    anySeverity();
    anyMessage();
}

void CriteriaFields::setRecord(const nlohmann::json& record) {
    name_->setText(recordText(record, "Name"));
    // Locked because setRecord is for an existing record, whose name stays fixed.
    name_->setEnabled(false);
    ip_->setText(recordText(record, "IP"));
    message_->setText(recordText(record, "Message"));
    // The stored mask is normalised through leadingInteger. For example, "24" shows 24, while a
    // missing or non-numeric mask shows "0", the same as any host.
    mask_->setText(
        QString::number(leadingInteger(QString::fromStdString(json_read::maskText(record).value_or("")))));
    // Matching is exact and case-sensitive; a stored value not in the list is shown as edit text
    // with no entry selected, and writeInto saves it back as is.
    chooseValue(facility_, recordText(record, "Facility"));
    chooseValue(severity_, recordText(record, "Severity"));
}

void CriteriaFields::writeInto(nlohmann::json& record) const {
    record["Name"] = name_->text().toStdString();
    record["IP"] = ip_->text().toStdString();
    record["Message"] = message_->text().toStdString();
    // The mask is stored as text, so an emptied field is saved as "" rather than a number.
    record["Mask"] = mask_->text().toStdString();
    record["Facility"] = facility_->currentText().toStdString();
    record["Severity"] = severity_->currentText().toStdString();
}

void CriteriaFields::anyHost() {
    ip_->setText(QString::fromLatin1(kAnyHostIP));
    mask_->setText(QString::fromLatin1(kAnyHostMask));
}

void CriteriaFields::anyFacility() {
    // Entry 0 is "*" in both lists, as facilityChoices and severityChoices put it first.
    facility_->setCurrentIndex(0);
}

void CriteriaFields::anySeverity() {
    severity_->setCurrentIndex(0);
}

void CriteriaFields::anyMessage() {
    message_->setText(QString::fromLatin1(kAnyText));
}

} // namespace kp
