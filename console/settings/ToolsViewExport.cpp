/*
 * Builds and runs the export settings page, which has two identical groups, one for the text
 * export and one for the database export. Each group is an Export record holding a check box, an
 * interval spin box, a location field and a Choose button. willAppear reads the settings document
 * into settings_ and into each export's locationString, then load fills the controls and applyBox
 * enables the fields only while the box is checked. An edit to any control only enables Save.
 * onSave writes each export's interval and its known location back into settings_ and saves the
 * document whole.
 */
#include "settings/ToolsViewExport.h"

#include "Settings.h"
#include "app/AppDelegate.h"
#include "widgets/ControlName.h"
#include "widgets/NumberField.h"
#include "widgets/PageTitle.h"
#include "widgets/QuietControls.h"
#include "widgets/SheetButtons.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kp {
namespace {
constexpr int kIntervalMaximum = 525600; // a year of minutes
}

// The note, the two groups and the buttons stack top to bottom, with a stretch above the buttons
// so they sit at the foot. The box and browse connections come after buildExport has filled text_
// and database_, because until then those control pointers are null.
ToolsViewExport::ToolsViewExport(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    auto* title = new PageTitle(tr("Export"), QStringLiteral("exportTitle"), this);
    auto* note =
        namedLabel(tr("The server writes the whole store to these files at the given intervals: the "
                      "text file tab-separated (txt) or comma-separated (csv), and an SQLite database."),
                   QStringLiteral("exportNote"), this);
    note->setWordWrap(true);
    auto* buttons = new SheetButtons(this, tr("Save"));
    saveButton_ = buttons->saveButton();
    connect(saveButton_, &QPushButton::clicked, this, &ToolsViewExport::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ToolsViewExport::onCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 16);
    layout->setSpacing(12);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addWidget(
        buildExport(text_, QStringLiteral("text"), tr("Text file"), tr("Export to a text file"), tr("text")));
    layout->addWidget(buildExport(database_, QStringLiteral("database"), tr("Database"),
                                  tr("Export to a database file"), tr("database")));
    layout->addStretch();
    layout->addWidget(buttons);

    // A box the user toggles passes bySender true, so applyBox also sets the starting interval and
    // enables Save.
    connect(text_.box, &QCheckBox::toggled, this, [this] { exportText(true); });
    connect(database_.box, &QCheckBox::toggled, this, [this] { exportDatabase(true); });
    connect(text_.browse, &QPushButton::clicked, this, &ToolsViewExport::browseText);
    connect(database_.browse, &QPushButton::clicked, this, &ToolsViewExport::browseDatabase);
}

// Creates one export's controls inside a group box and stores their pointers in `e`. Each control
// is named from `prefix`: "text" gives "textBox", "textInterval", "textLocation" and "textBrowse".
QWidget* ToolsViewExport::buildExport(Export& e, const QString& prefix, const QString& title,
                                      const QString& boxText, const QString& kind) {
    auto* group = new QGroupBox(title, this);
    nameControl(group, prefix + QStringLiteral("Box"));
    // The design's check box names: "exportText", "exportDatabase".
    e.box = new QCheckBox(boxText, group);
    nameControl(e.box, QStringLiteral("export") + prefix.left(1).toUpper() + prefix.mid(1));
    e.interval = new QSpinBox(group);
    nameControl(e.interval, prefix + QStringLiteral("Interval"), tr("Minutes between %1 exports").arg(kind));
    // The spin box keeps Qt's default minimum of 0, so its range is 0 to kIntervalMaximum minutes.
    e.interval->setMaximum(kIntervalMaximum);
    e.interval->setSuffix(tr(" min"));
    e.location = new QLineEdit(group);
    nameControl(e.location, prefix + QStringLiteral("Location"), tr("File of the %1 export").arg(kind));
    e.browse = new QPushButton(tr("Choose..."), group);
    nameControl(e.browse, prefix + QStringLiteral("Browse"));

    // exportInterval: a changed interval only enables Save; the field holds the value saved.
    connect(e.interval, &QSpinBox::valueChanged, this, &ToolsViewExport::enableSave);
    // The lambda captures a pointer to the member Export, which lives as long as the page that
    // owns the connection.
    Export* target = &e;
    // controlTextDidChange: typed, pasted or set by an assistive tool, the text is the location.
    connect(e.location, &QLineEdit::textChanged, this, [this, target](const QString& text) {
        // This runs on every change, including one to an empty string. Once the user has typed,
        // onSave writes the location key.
        target->locationString = text;
        enableSave();
    });

    auto* grid = new QGridLayout(group);
    grid->addWidget(e.box, 0, 0, 1, 3);
    // Both exports have these captions; each field's name says which export it belongs to.
    auto* everyLabel = namedLabel(tr("Every:"), prefix + QStringLiteral("IntervalLabel"), group);
    everyLabel->setBuddy(e.interval);
    grid->addWidget(everyLabel, 1, 0);
    grid->addWidget(e.interval, 1, 1, Qt::AlignLeft);
    auto* fileLabel = namedLabel(tr("File:"), prefix + QStringLiteral("LocationLabel"), group);
    fileLabel->setBuddy(e.location);
    grid->addWidget(fileLabel, 2, 0);
    grid->addWidget(e.location, 2, 1);
    grid->addWidget(e.browse, 2, 2);
    grid->setColumnStretch(1, 1);
    return group;
}

// Each showing starts from scratch: Save is disabled, settings_ is empty and both locationStrings
// are unset, so nothing from an earlier visit carries over. If the document cannot be read, both
// locations stay empty and both exports load as off.
void ToolsViewExport::willAppear() {
    const QuietControls quiet(this);
    saveButton_->setEnabled(false);
    settings_ = nlohmann::json::object();
    text_.locationString.reset();
    database_.locationString.reset();
    if (auto document = app().settings().readDocument()) {
        settings_ = std::move(*document);
        for (Export* e : {&text_, &database_}) {
            // When optionalString yields no value, locationString stays unset and onSave leaves
            // that key untouched.
            if (auto location = json_read::optionalString(settings_, e->locationKey)) {
                e->locationString = QString::fromStdString(*location);
            }
        }
    }
    load(text_);
    load(database_);
    text_.box->setFocus();
}

// Shows one export from settings_. Example: interval 30 with location "a.txt" checks the box and
// shows 30 and "a.txt". Interval 30 with no location, or interval 0 with "a.txt", leaves the box
// unchecked.
void ToolsViewExport::load(Export& e) {
    const std::int64_t interval = json_read::integer(settings_, e.intervalKey);
    const QString location = e.locationString.value_or(QString());
    // An interval of 0 or less means no export; such an export shows as off, so saving the page
    // keeps it off instead of turning it into an export every minute.
    const bool on = interval > 0 && !location.isEmpty();
    e.box->setChecked(on);
    // An unchecked export shows no values here, because applyBox below blanks its fields.
    if (on) {
        number_field::showNumber(e.interval, interval);
        e.location->setText(location);
    }
    // Passing bySender false makes the box state set only enablement and blanking. It neither
    // resets the interval load just showed nor enables Save.
    applyBox(e, false);
}

// Enables the interval, location and Choose controls together with the box. When the user checks
// the box, the interval restarts at kIntervalOnTick (5 min). When the box is unchecked, the
// interval shows empty and the location field is cleared.
void ToolsViewExport::applyBox(Export& e, bool bySender) {
    const bool on = e.box->isChecked();
    e.interval->setEnabled(on);
    e.location->setEnabled(on);
    e.browse->setEnabled(on);
    if (on && bySender) {
        number_field::showNumber(e.interval, kIntervalOnTick);
    } else if (!on) {
        number_field::showEmpty(e.interval);
        // The location string keeps its text, so the path stays in the document.
        const QSignalBlocker quiet(e.location);
        e.location->clear();
    }
    if (bySender) {
        // Only a change the user made enables Save; a change during load does not.
        enableSave();
    }
}

void ToolsViewExport::exportText(bool bySender) {
    applyBox(text_, bySender);
}

void ToolsViewExport::exportDatabase(bool bySender) {
    applyBox(database_, bySender);
}

// Examples with {"txt", "csv"}: "r.txt" is returned unchanged, "r.log" becomes "r.log.txt", and
// "r" (empty suffix) becomes "r.txt".
QString ToolsViewExport::withExtension(const QString& path, const QStringList& extensions) {
    const QString suffix = QFileInfo(path).suffix();
    if (extensions.contains(suffix)) {
        return path;
    }
    // The server reads the extension exactly as written, so "CSV" becomes "csv".
    if (extensions.contains(suffix.toLower())) {
        return path.left(path.size() - suffix.size()) + suffix.toLower();
    }
    // Precondition: `extensions` is not empty. Both callers pass one or two entries.
    return path + QLatin1Char('.') + extensions.first();
}

// The dialog opens at the field's current path, or at the app's data directory when the field is
// empty. A cancelled dialog returns an empty path and changes nothing.
void ToolsViewExport::browse(Export& e, const QString& prompt, const QString& filter,
                             const QStringList& extensions) {
    QString start = e.location->text();
    if (start.isEmpty()) {
        start = QString::fromStdString(app().paths().dataDirectory);
    }
    QString path = QFileDialog::getSaveFileName(this, prompt, start, filter);
    if (path.isEmpty()) {
        return;
    }
    path = withExtension(path, extensions);
    e.location->setText(path); // as if typed: the field's handler takes it and enables Save
}

void ToolsViewExport::browseText() {
    browse(text_, tr("Please select text file location with 'txt' or 'csv' extensions:"),
           tr("Text files (*.txt *.csv)"), {QStringLiteral("txt"), QStringLiteral("csv")});
}

void ToolsViewExport::browseDatabase() {
    browse(database_, tr("Please select database file location with 'db' extension:"),
           tr("Database files (*.db)"), {QStringLiteral("db")});
}

void ToolsViewExport::enableSave() {
    saveButton_->setEnabled(true);
}

// Writes into the document read at willAppear, so keys the page does not show survive. A location
// key is written only when locationString holds a value. On failure the page stays open with its
// values and Save still enabled.
void ToolsViewExport::onSave() {
    for (const Export* e : {&text_, &database_}) {
        // Example: checked at 15 min, textInterval becomes 15. Unchecked later, it becomes 0 while
        // textLocation keeps its path, because clearing the field left locationString as it was.
        settings_[e->intervalKey] =
            e->box->isChecked() ? std::int64_t{e->interval->value()} : std::int64_t{0};
        if (e->locationString) {
            settings_[e->locationKey] = e->locationString->toStdString();
        }
    }
    if (const Outcome saved = app().settings().saveSettings(settings_); !saved) {
        showFailure(tr("The export settings could not be saved."), saved.reason());
        return;
    }
    leavePage();
}

} // namespace kp
