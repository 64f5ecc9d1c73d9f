#include "settings/ToolsViewOptions.h"

#include "DateFormatter.h"
#include "Settings.h"
#include "alerts/SoundFiles.h"
#include "app/AppDelegate.h"
#include "core/RecordTableModel.h"
#include "settings/ToolsViewFilter.h"
#include "widgets/ControlName.h"
#include "widgets/NumberField.h"
#include "widgets/PageTitle.h"
#include "widgets/QuietControls.h"
#include "widgets/RecordTableView.h"
#include "widgets/SheetButtons.h"

#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QFileDialog>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>

namespace kp {
namespace {

constexpr int kRemovalMaximum = 999999;
constexpr int kPopupSecondsMaximum = 86400;
constexpr std::int64_t kRemovalDefaultAge = 30;
constexpr int kRemovalDefaultUnits = 2; // days
constexpr const char* kSoundDirectory = "/usr/share/sounds";

// Date entries hold no blank; time entries begin with "H" (24 hours) or with "h" and end in
// " AM/PM" (12 hours).
const char* const kDatePatterns[] = {"dd.MM.yyyy", "dd/MM/yyyy", "MM/dd/yyyy", "yyyy-MM-dd",
                                     "yyyy/MM/dd", "d.M.yy",     "M/d/yy",     "dd-MMM-yyyy"};
const char* const kTimePatterns[] = {"HH:mm:ss",       "HH:mm",         "H:mm:ss",     "H:mm",
                                     "hh:mm:ss AM/PM", "h:mm:ss AM/PM", "hh:mm AM/PM", "h:mm AM/PM"};

// The name part of each row's controls, in row order ("severityAlerting" gives "Alerting").
QString rowPart(std::size_t row) {
    return QString::fromLatin1(kSeverityLevelKeys[row]).mid(8);
}

QString example(const QString& setting, double now) {
    return QString::fromStdString(DateFormatter::display(setting.toStdString()).format(now));
}

void addPatternEntry(QComboBox* list, const QString& pattern, double now) {
    list->addItem(QStringLiteral("%1   (%2)").arg(example(pattern, now), pattern), pattern);
}

// Selects the entry holding `pattern`; an entry the list lacks is added first, so a stored
// pattern shows as it is and is saved back unchanged.
void choosePattern(QComboBox* list, const QString& pattern) {
    int found = list->findData(pattern);
    if (found < 0) {
        addPatternEntry(list, pattern, static_cast<double>(QDateTime::currentSecsSinceEpoch()));
        found = list->count() - 1;
    }
    list->setCurrentIndex(found);
}

QStringList stringList(const nlohmann::json& document, const char* key) {
    QStringList list;
    for (const auto& text : json_read::strings(document, key)) {
        list.append(QString::fromStdString(text));
    }
    return list;
}

nlohmann::json jsonList(const QStringList& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& text : list) {
        array.push_back(text.toStdString());
    }
    return array;
}

std::int64_t selectedIndex(const QComboBox* list) {
    return list->currentIndex();
}

QString hostText(const nlohmann::json& record) {
    return RecordTableModel::textOf(record, "IP") + QLatin1Char('/') +
           QString::fromStdString(json_read::maskText(record).value_or(""));
}

} // namespace

ToolsViewOptions::ToolsViewOptions(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    auto* content = new QWidget;
    nameControl(content, QStringLiteral("optionsContent"));
    auto* contentLayout = new QVBoxLayout(content);
    contentLayout->setContentsMargins(20, 20, 20, 12);
    contentLayout->setSpacing(12);
    contentLayout->addWidget(new PageTitle(tr("General options"), QStringLiteral("optionsTitle"), content));
    auto* displayRow = new QHBoxLayout;
    displayRow->addWidget(buildHosts(), 1);
    displayRow->addWidget(buildDates(), 2);
    contentLayout->addLayout(displayRow);
    contentLayout->addWidget(buildSeverities());
    contentLayout->addWidget(buildPopups());
    contentLayout->addWidget(
        buildFilters(include_, QStringLiteral("includeFilters"), tr("Include filters"), true));
    contentLayout->addWidget(
        buildFilters(exclude_, QStringLiteral("excludeFilters"), tr("Exclude filters"), false));
    contentLayout->addStretch();

    scroll_ = new QScrollArea(this);
    nameControl(scroll_, QStringLiteral("optionsScroll"));
    scroll_->setWidgetResizable(true);
    scroll_->setFrameShape(QFrame::NoFrame);
    scroll_->setWidget(content);

    auto* buttons = new SheetButtons(this, tr("Save"));
    saveButton_ = buttons->saveButton();
    connect(saveButton_, &QPushButton::clicked, this, &ToolsViewOptions::onSave);
    connect(buttons->cancelButton(), &QPushButton::clicked, this, &ToolsViewOptions::onCancel);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(scroll_, 1);
    auto* foot = new QHBoxLayout;
    foot->setContentsMargins(20, 8, 20, 16);
    foot->addWidget(buttons);
    layout->addLayout(foot);
}

QWidget* ToolsViewOptions::buildHosts() {
    auto* box = new QGroupBox(tr("Hosts"), this);
    nameControl(box, QStringLiteral("hostsBox"));
    hostsDisplayIP_ = new QRadioButton(tr("Store the sender's address"), box);
    nameControl(hostsDisplayIP_, QStringLiteral("hostsDisplayIP"));
    hostsDisplayName_ = new QRadioButton(tr("Store the sender's host name"), box);
    nameControl(hostsDisplayName_, QStringLiteral("hostsDisplayName"));
    auto* group = new QButtonGroup(box);
    group->addButton(hostsDisplayIP_);
    group->addButton(hostsDisplayName_);
    // hostsDisplay: the buttons carry the choice; choosing one only enables Save.
    for (QRadioButton* button : {hostsDisplayIP_, hostsDisplayName_}) {
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked) {
                enableSave();
            }
        });
    }
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(hostsDisplayIP_);
    layout->addWidget(hostsDisplayName_);
    layout->addStretch();
    return box;
}

QWidget* ToolsViewOptions::buildDates() {
    auto* box = new QGroupBox(tr("Dates"), this);
    nameControl(box, QStringLiteral("datesBox"));
    localeDateFormat_ = new QRadioButton(tr("The system's date and time format"), box);
    nameControl(localeDateFormat_, QStringLiteral("localeDateFormat"));
    definedDateFormat_ = new QRadioButton(tr("This date and time format:"), box);
    nameControl(definedDateFormat_, QStringLiteral("definedDateFormat"));
    auto* group = new QButtonGroup(box);
    group->addButton(localeDateFormat_);
    group->addButton(definedDateFormat_);
    for (QRadioButton* button : {localeDateFormat_, definedDateFormat_}) {
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked) {
                dateFormat();
            }
        });
    }

    const auto now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    userDateFormat_ = new QComboBox(box);
    nameControl(userDateFormat_, QStringLiteral("userDateFormat"), tr("Date format"));
    for (const char* pattern : kDatePatterns) {
        addPatternEntry(userDateFormat_, QLatin1String(pattern), now);
    }
    userTimeFormat_ = new QComboBox(box);
    nameControl(userTimeFormat_, QStringLiteral("userTimeFormat"), tr("Time format"));
    for (const char* pattern : kTimePatterns) {
        addPatternEntry(userTimeFormat_, QLatin1String(pattern), now);
    }
    connect(userDateFormat_, &QComboBox::currentIndexChanged, this, &ToolsViewOptions::enableSave);
    connect(userTimeFormat_, &QComboBox::currentIndexChanged, this, &ToolsViewOptions::enableSave);

    auto* layout = new QGridLayout(box);
    layout->addWidget(localeDateFormat_, 0, 0, 1, 2);
    layout->addWidget(definedDateFormat_, 1, 0, 1, 2);
    layout->addWidget(userDateFormat_, 2, 0);
    layout->addWidget(userTimeFormat_, 2, 1);
    return box;
}

QWidget* ToolsViewOptions::buildSeverities() {
    auto* box = new QGroupBox(tr("Severities"), this);
    nameControl(box, QStringLiteral("severitiesBox"));
    auto* grid = new QGridLayout(box);
    grid->setHorizontalSpacing(12);
    auto header = [&](int column, const QString& text, const QString& name) {
        auto* label = namedLabel(text, name, box);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        grid->addWidget(label, 0, column);
    };
    header(0, tr("Severity"), QStringLiteral("severityHeader"));
    header(1, tr("Level"), QStringLiteral("levelHeader"));
    header(2, tr("Remove stored events after"), QStringLiteral("removalHeader"));

    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        SeverityRow& row = rows_[i];
        const QString part = rowPart(i);
        const std::string_view name = severityName(static_cast<Severity>(i));
        row.title = QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));

        auto* caption =
            namedLabel(row.title, QStringLiteral("severity") + part + QStringLiteral("Label"), box);
        row.level = new QComboBox(box);
        nameControl(row.level, QStringLiteral("severity") + part, tr("%1 level").arg(row.title));
        row.level->addItems({tr("Normal"), tr("Moderate"), tr("Severe")});
        caption->setBuddy(row.level);
        // eventsSeverity: the list's index is the row's level.
        connect(row.level, &QComboBox::currentIndexChanged, this, [this, i](int index) {
            iSeverity_[i] = index;
            enableSave();
        });

        row.removal = new QCheckBox(box);
        nameControl(row.removal, QStringLiteral("removal") + part, tr("Remove %1 events").arg(row.title));
        connect(row.removal, &QCheckBox::toggled, this, [this, i] { removalRow(i, true); });
        row.removalTime = new QSpinBox(box);
        nameControl(row.removalTime, QStringLiteral("removal") + part + QStringLiteral("Time"),
                    tr("Remove %1 events after").arg(row.title));
        row.removalTime->setMaximum(kRemovalMaximum);
        // eventsRemoval: the number shown is the age that Save writes.
        connect(row.removalTime, &QSpinBox::valueChanged, this, &ToolsViewOptions::enableSave);
        row.removalUnits = new QComboBox(box);
        nameControl(row.removalUnits, QStringLiteral("removal") + part + QStringLiteral("Units"),
                    tr("Unit of the %1 removal age").arg(row.title));
        row.removalUnits->addItems({tr("minutes"), tr("hours"), tr("days")});
        connect(row.removalUnits, &QComboBox::currentIndexChanged, this, &ToolsViewOptions::enableSave);

        const int r = static_cast<int>(i) + 1;
        grid->addWidget(caption, r, 0);
        grid->addWidget(row.level, r, 1);
        auto* removal = new QHBoxLayout;
        removal->addWidget(row.removal);
        removal->addWidget(row.removalTime);
        removal->addWidget(row.removalUnits);
        removal->addStretch();
        grid->addLayout(removal, r, 2);
    }
    grid->setColumnStretch(2, 1);
    return box;
}

QWidget* ToolsViewOptions::buildPopups() {
    auto* box = new QGroupBox(tr("Alerts"), this);
    nameControl(box, QStringLiteral("alertsBox"));

    popupEventsDisplay_ = new QCheckBox(tr("Show a popup for new events, for"), box);
    nameControl(popupEventsDisplay_, QStringLiteral("popupEventsDisplay"));
    connect(popupEventsDisplay_, &QCheckBox::toggled, this, [this] { popupEvents(true); });
    popupEventsTime_ = new QSpinBox(box);
    nameControl(popupEventsTime_, QStringLiteral("popupEventsTime"), tr("Popup time"));
    popupEventsTime_->setMaximum(kPopupSecondsMaximum);
    popupEventsTime_->setSuffix(tr(" seconds"));
    // popupTimeout: the number shown is the popup time that Save writes.
    connect(popupEventsTime_, &QSpinBox::valueChanged, this, &ToolsViewOptions::enableSave);

    popupEventsPlay_ = new QCheckBox(tr("Play a sound for new events:"), box);
    nameControl(popupEventsPlay_, QStringLiteral("popupEventsPlay"));
    connect(popupEventsPlay_, &QCheckBox::toggled, this, [this] { popupSound(true); });
    popupSoundFile_ = new QLineEdit(box);
    nameControl(popupSoundFile_, QStringLiteral("popupSoundFile"), tr("Sound file"));
    popupSoundFile_->setPlaceholderText(tr("Sound file"));
    // controlTextDidChange: typed, pasted or set by an assistive tool, the text is the sound.
    connect(popupSoundFile_, &QLineEdit::textChanged, this, [this](const QString& text) {
        popupSound_ = text;
        enableSave();
    });
    popupSoundBrowse_ = new QPushButton(tr("Choose..."), box);
    nameControl(popupSoundBrowse_, QStringLiteral("popupSoundBrowse"));
    connect(popupSoundBrowse_, &QPushButton::clicked, this, &ToolsViewOptions::popupSoundBrowse);

    auto* displayGrid = new QGridLayout;
    auto* playGrid = new QGridLayout;
    constexpr int kPerLine = 5;
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        SeverityRow& row = rows_[i];
        const QString part = rowPart(i);
        // The titles are what the lists store; the names tell the two rows of boxes apart.
        row.display = new QCheckBox(row.title, box);
        nameControl(row.display, QStringLiteral("popup") + part + QStringLiteral("Display"),
                    tr("Popup for %1").arg(row.title));
        connect(row.display, &QCheckBox::toggled, this, [this, i] { popupEventsDisplay(i); });
        row.play = new QCheckBox(row.title, box);
        nameControl(row.play, QStringLiteral("popup") + part + QStringLiteral("Play"),
                    tr("Sound for %1").arg(row.title));
        connect(row.play, &QCheckBox::toggled, this, [this, i] { popupEventsPlay(i); });
        const int line = static_cast<int>(i) / kPerLine;
        const int column = static_cast<int>(i) % kPerLine;
        displayGrid->addWidget(row.display, line, column);
        playGrid->addWidget(row.play, line, column);
    }

    auto* layout = new QVBoxLayout(box);
    auto* popupLine = new QHBoxLayout;
    popupLine->addWidget(popupEventsDisplay_);
    popupLine->addWidget(popupEventsTime_);
    popupLine->addStretch();
    layout->addLayout(popupLine);
    auto* displayIndent = new QHBoxLayout;
    displayIndent->addSpacing(24);
    displayIndent->addLayout(displayGrid, 1);
    layout->addLayout(displayIndent);
    layout->addSpacing(8);
    auto* soundLine = new QHBoxLayout;
    soundLine->addWidget(popupEventsPlay_);
    soundLine->addWidget(popupSoundFile_, 1);
    soundLine->addWidget(popupSoundBrowse_);
    layout->addLayout(soundLine);
    auto* playIndent = new QHBoxLayout;
    playIndent->addSpacing(24);
    playIndent->addLayout(playGrid, 1);
    layout->addLayout(playIndent);
    return box;
}

QWidget* ToolsViewOptions::buildFilters(FilterList& list, const QString& prefix, const QString& title,
                                        bool include) {
    auto* box = new QGroupBox(title, this);
    nameControl(box, prefix + QStringLiteral("Box"));
    list.model = new RecordTableModel({RecordTableModel::keyColumn(tr("Name"), "Name"),
                                       {tr("Host"), hostText},
                                       RecordTableModel::keyColumn(tr("Facility"), "Facility"),
                                       RecordTableModel::keyColumn(tr("Severity"), "Severity"),
                                       RecordTableModel::keyColumn(tr("Message"), "Message")},
                                      box);
    list.table = new RecordTableView(box);
    nameControl(list.table, prefix + QStringLiteral("Table"), title);
    list.table->setModel(list.model);
    list.table->setMinimumHeight(110);

    auto* add = new QPushButton(tr("Add"), box);
    nameControl(add, prefix + QStringLiteral("Add"));
    list.edit = new QPushButton(tr("Edit"), box);
    nameControl(list.edit, prefix + QStringLiteral("Edit"));
    list.remove = new QPushButton(tr("Remove"), box);
    nameControl(list.remove, prefix + QStringLiteral("Remove"));
    FilterList* target = &list;
    connect(add, &QPushButton::clicked, this, [this, target] { openFilterSheet(*target, true); });
    connect(list.edit, &QPushButton::clicked, this, [this, target] { openFilterSheet(*target, false); });
    connect(list.remove, &QPushButton::clicked, this, [this, target] { removeFilter(*target); });
    connect(list.table, &QTableView::doubleClicked, this,
            [this, target] { openFilterSheet(*target, false); });
    connect(list.table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this, target] { updateFilterButtons(*target); });
    connect(list.model, &QAbstractItemModel::modelReset, this,
            [this, target] { updateFilterButtons(*target); });

    auto* note = namedLabel(include ? tr("Only events that match one of these are stored (all, when empty).")
                                    : tr("Events that match one of these are never stored."),
                            prefix + QStringLiteral("Note"), box);
    note->setWordWrap(true);
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(add);
    buttons->addWidget(list.edit);
    buttons->addWidget(list.remove);
    buttons->addStretch();
    auto* row = new QHBoxLayout;
    row->addWidget(list.table, 1);
    row->addLayout(buttons);
    auto* layout = new QVBoxLayout(box);
    layout->addWidget(note);
    layout->addLayout(row);
    updateFilterButtons(list);
    return box;
}

void ToolsViewOptions::willAppear() {
    const QuietControls quiet(this);
    saveButton_->setEnabled(false);
    scroll_->verticalScrollBar()->setValue(0);

    bool bHostsDisplay = false;
    QString storedDateFormat;
    std::array<std::int64_t, kSeverityCount> iRemoval{};
    std::array<std::int64_t, kSeverityCount> iRemovalUnits{};
    iSeverity_ = kDefaultSeverityLevels;
    iRemoval.fill(kRemovalDefaultAge);
    iRemovalUnits.fill(kRemovalDefaultUnits);
    std::int64_t iPopupEvents = 0;
    popupSound_.clear();
    popupDisplayArray_.clear();
    popupPlayArray_.clear();
    settings_ = nlohmann::json::object();
    nlohmann::json includeFilters = nlohmann::json::array();
    nlohmann::json excludeFilters = nlohmann::json::array();

    if (auto document = app().settings().readDocument()) {
        settings_ = std::move(*document);
        bHostsDisplay = json_read::boolean(settings_, "hostsDisplay");
        storedDateFormat = QString::fromStdString(json_read::string(settings_, "dateFormat"));
        for (std::size_t i = 0; i < kSeverityCount; ++i) {
            iSeverity_[i] = json_read::integer(settings_, kSeverityLevelKeys[i]);
            iRemoval[i] = json_read::integer(settings_, kRemovalKeys[i]);
            iRemovalUnits[i] = json_read::integer(settings_, kRemovalUnitKeys[i]);
        }
        iPopupEvents = json_read::integer(settings_, "popupEvents");
        popupSound_ = QString::fromStdString(json_read::string(settings_, "popupSound"));
        popupDisplayArray_ = stringList(settings_, "popupDisplayArray");
        popupPlayArray_ = stringList(settings_, "popupPlayArray");
        auto listOf = [&](const char* key) {
            auto it = settings_.find(key);
            return (it != settings_.end() && it->is_array()) ? *it : nlohmann::json::array();
        };
        includeFilters = listOf("includeFiltersArray");
        excludeFilters = listOf("excludeFiltersArray");
    }

    (bHostsDisplay ? hostsDisplayName_ : hostsDisplayIP_)->setChecked(true);
    showDateFormat(storedDateFormat);

    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        SeverityRow& row = rows_[i];
        const std::int64_t level = iSeverity_[i];
        row.level->setCurrentIndex(level >= 0 && level < row.level->count() ? static_cast<int>(level) : -1);
        // An age of 0 or less never removes anything; such a row shows as off, so saving it
        // keeps it off rather than turning it into a removal after one unit.
        const bool on = iRemoval[i] > 0;
        row.removal->setChecked(on);
        if (on) {
            number_field::showNumber(row.removalTime, iRemoval[i]);
            const std::int64_t units = iRemovalUnits[i];
            row.removalUnits->setCurrentIndex(
                units >= 0 && units < row.removalUnits->count() ? static_cast<int>(units) : -1);
        }
        removalRow(i, false);
    }

    // Popups are on only for a positive time; a negative one counts as off, as the popups read it.
    popupEventsDisplay_->setChecked(iPopupEvents > 0);
    for (auto& row : rows_) {
        row.display->setChecked(popupDisplayArray_.contains(row.title));
    }
    if (iPopupEvents > 0) {
        number_field::showNumber(popupEventsTime_, iPopupEvents);
    }
    popupEvents(false);

    popupEventsPlay_->setChecked(!popupSound_.isEmpty());
    popupSoundFile_->setText(popupSound_);
    for (auto& row : rows_) {
        row.play->setChecked(popupPlayArray_.contains(row.title));
    }
    popupSound(false);

    include_.model->setArray(includeFilters);
    exclude_.model->setArray(excludeFilters);
    include_.table->clearSelection();
    exclude_.table->clearSelection();
    scroll_->setFocus();
}

void ToolsViewOptions::showDateFormat(const QString& stored) {
    if (stored.isEmpty()) {
        localeDateFormat_->setChecked(true);
        userDateFormat_->setEnabled(false);
        userTimeFormat_->setEnabled(false);
        userDateFormat_->setCurrentIndex(-1);
        userTimeFormat_->setCurrentIndex(-1);
        return;
    }
    definedDateFormat_->setChecked(true);
    userDateFormat_->setEnabled(true);
    userTimeFormat_->setEnabled(true);
    const QStringList pieces = stored.split(QLatin1Char(' '));
    choosePattern(userDateFormat_, pieces.first());

    const qsizetype blank = stored.indexOf(QLatin1Char(' '));
    const QString timeText = blank < 0 ? QString() : stored.mid(blank + 1);
    const QString second = pieces.size() > 1 ? pieces[1] : QString();
    QString entry;
    if (second.startsWith(QLatin1Char('H'))) {
        entry = second;
    } else if (second.startsWith(QLatin1Char('h'))) {
        entry = QStringLiteral("%1 %2").arg(second, QLatin1String(kAmPm));
    }
    if (!entry.isEmpty() && userTimeFormat_->findData(entry) >= 0) {
        userTimeFormat_->setCurrentIndex(userTimeFormat_->findData(entry));
    } else if (!timeText.isEmpty()) {
        // A time the list does not offer is kept as it is stored rather than lost on the next save.
        choosePattern(userTimeFormat_, timeText);
    } else {
        userTimeFormat_->setCurrentIndex(-1);
    }
}

QString ToolsViewOptions::chosenDateFormat() const {
    if (localeDateFormat_->isChecked()) {
        return {};
    }
    const QString date = userDateFormat_->currentData().toString();
    const QString time = userTimeFormat_->currentData().toString();
    if (time.isEmpty()) {
        return date;
    }
    return QStringLiteral("%1 %2").arg(date, time);
}

void ToolsViewOptions::dateFormat() {
    const bool defined = definedDateFormat_->isChecked();
    userDateFormat_->setEnabled(defined);
    userTimeFormat_->setEnabled(defined);
    userDateFormat_->setCurrentIndex(defined ? 0 : -1);
    userTimeFormat_->setCurrentIndex(defined ? 0 : -1);
    enableSave();
}

void ToolsViewOptions::removalRow(std::size_t index, bool bySender) {
    SeverityRow& row = rows_.at(index);
    const bool on = row.removal->isChecked();
    row.removalTime->setEnabled(on);
    row.removalUnits->setEnabled(on);
    if (on && bySender) {
        number_field::showNumber(row.removalTime, 1);
        row.removalUnits->setCurrentIndex(0);
    } else if (!on) {
        number_field::showEmpty(row.removalTime);
        row.removalUnits->setCurrentIndex(-1);
    }
    if (bySender) {
        enableSave();
    }
}

void ToolsViewOptions::popupEvents(bool bySender) {
    const bool on = popupEventsDisplay_->isChecked();
    popupEventsTime_->setEnabled(on);
    for (auto& row : rows_) {
        row.display->setEnabled(on);
    }
    // The page sets the row boxes and their list itself; the boxes' own handlers stay out of it.
    if (on && bySender) {
        number_field::showNumber(popupEventsTime_, kPopupSecondsOnTick);
        for (auto& row : rows_) {
            const QSignalBlocker quiet(row.display);
            row.display->setChecked(true);
            popupDisplayArray_.append(row.title);
        }
    } else if (!on) {
        number_field::showEmpty(popupEventsTime_);
        for (auto& row : rows_) {
            const QSignalBlocker quiet(row.display);
            row.display->setChecked(false);
        }
        popupDisplayArray_.clear();
    }
    if (bySender) {
        enableSave();
    }
}

void ToolsViewOptions::popupSound(bool bySender) {
    const bool on = popupEventsPlay_->isChecked();
    popupSoundFile_->setEnabled(on);
    popupSoundBrowse_->setEnabled(on);
    for (auto& row : rows_) {
        row.play->setEnabled(on);
    }
    if (on && bySender) {
        for (auto& row : rows_) {
            const QSignalBlocker quiet(row.play);
            row.play->setChecked(true);
            popupPlayArray_.append(row.title);
        }
    } else if (!on) {
        const QSignalBlocker quietFile(popupSoundFile_);
        popupSoundFile_->clear();
        popupSound_ = QStringLiteral("");
        for (auto& row : rows_) {
            const QSignalBlocker quiet(row.play);
            row.play->setChecked(false);
        }
        popupPlayArray_.clear();
    }
    if (bySender) {
        enableSave();
    }
}

namespace {

// A per-row box adds its title once when ticked and takes the first equal title out when unticked.
void followBox(QStringList& list, const QCheckBox* box, const QString& title) {
    if (box->isChecked()) {
        if (!list.contains(title)) {
            list.append(title);
        }
    } else {
        list.removeOne(title);
    }
}

} // namespace

void ToolsViewOptions::popupEventsDisplay(std::size_t index) {
    const SeverityRow& row = rows_.at(index);
    followBox(popupDisplayArray_, row.display, row.title);
    enableSave();
}

void ToolsViewOptions::popupEventsPlay(std::size_t index) {
    const SeverityRow& row = rows_.at(index);
    followBox(popupPlayArray_, row.play, row.title);
    enableSave();
}

void ToolsViewOptions::popupSoundBrowse() {
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Please select sound file:"), sound_files::startDirectory(QLatin1String(kSoundDirectory)),
        sound_files::nameFilter(sound_files::playableSuffixes()));
    if (path.isEmpty()) {
        return;
    }
    popupSoundFile_->setText(path); // as if typed: the field's handler takes it and enables Save
}

void ToolsViewOptions::openFilterSheet(FilterList& list, bool add) {
    if (add) {
        list.table->clearSelection();
        updateFilterButtons(list);
    }
    std::optional<std::size_t> row;
    const auto selected = list.table->selectionModel()->selectedRows();
    if (!selected.isEmpty()) {
        row = static_cast<std::size_t>(selected.first().row());
    }
    std::optional<nlohmann::json> record;
    if (row && *row < list.model->records().size()) {
        record = list.model->records()[*row];
    } else {
        row.reset();
    }
    auto* sheet = new ToolsViewFilter(this, record);
    filterSheet_ = sheet;
    FilterList* target = &list;
    connect(sheet, &QDialog::accepted, this, [this, target, row, sheet] {
        if (row) {
            target->model->replace(*row, sheet->record());
        } else {
            target->model->append(sheet->record());
            target->table->clearSelection();
        }
        enableSave();
    });
    connect(sheet, &QDialog::finished, sheet, &QObject::deleteLater);
    sheet->open();
}

void ToolsViewOptions::removeFilter(FilterList& list) {
    const auto selected = list.table->selectionModel()->selectedRows();
    if (selected.isEmpty()) {
        return;
    }
    list.model->removeEqualTo(static_cast<std::size_t>(selected.first().row()));
    list.table->clearSelection();
    updateFilterButtons(list);
    enableSave();
}

void ToolsViewOptions::updateFilterButtons(FilterList& list) {
    const bool selected = list.table->selectionModel()->hasSelection();
    list.edit->setEnabled(selected);
    list.remove->setEnabled(selected);
}

ToolsViewFilter* ToolsViewOptions::filterSheet() const {
    return filterSheet_;
}

void ToolsViewOptions::enableSave() {
    saveButton_->setEnabled(true);
}

void ToolsViewOptions::onSave() {
    const QString newDateFormat = chosenDateFormat();
    nlohmann::json& s = settings_;
    s["hostsDisplay"] = hostsDisplayName_->isChecked();
    s["dateFormat"] = newDateFormat.toStdString();
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        const SeverityRow& row = rows_[i];
        s[kSeverityLevelKeys[i]] = iSeverity_[i];
        s[kRemovalKeys[i]] =
            row.removal->isChecked() ? std::int64_t{row.removalTime->value()} : std::int64_t{0};
        s[kRemovalUnitKeys[i]] = selectedIndex(row.removalUnits);
    }
    const std::int64_t iPopupEvents = popupEventsDisplay_->isChecked() ? popupEventsTime_->value() : 0;
    s["popupEvents"] = iPopupEvents;
    s["popupSound"] = popupSound_.toStdString();
    s["popupDisplayArray"] = jsonList(popupDisplayArray_);
    s["popupPlayArray"] = jsonList(popupPlayArray_);
    s["includeFiltersArray"] = include_.model->array();
    s["excludeFiltersArray"] = exclude_.model->array();
    if (const Outcome saved = app().settings().saveSettings(s); !saved) {
        // The page keeps the user's values and its Save button: nothing looks saved that was not.
        showFailure(tr("The options could not be saved."), saved.reason());
        return;
    }

    ConsoleState& state = app().state();
    state.setDateFormat(newDateFormat);
    state.setLevels(iSeverity_);
    state.setPopupFields(iPopupEvents, popupSound_, popupDisplayArray_, popupPlayArray_);
    leavePage();
}

} // namespace kp
