/*
 * Builds the Alerts box: a popup tick box with its seconds field, a sound tick box with a file
 * field and a Choose button, one display box and one play box per severity laid out in two grids,
 * and two plain tick boxes. The widgets hold the popup time and the tick states, while popupSound_
 * and the two title lists are kept beside them, and setValues and takeValues copy all of these
 * whole. Each master box's handler enables or disables its rows, and each row box edits its own
 * list through followBox, so a list holds titles in the order they were ticked.
 */
#include "settings/PopupOptions.h"

#include "alerts/SoundFiles.h"
#include "settings/SeverityTable.h"
#include "widgets/ControlName.h"
#include "widgets/NumberField.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kp {
namespace {

// The seconds field's upper bound is one day, 24 × 60 × 60.
constexpr int kPopupSecondsMaximum = 86400;
constexpr int kPerLine = 5;
constexpr const char* kSoundDirectory = "/usr/share/sounds";

// A per-row box adds its title once when ticked and takes the first equal title out when unticked.
void followBox(QStringList& list, const QCheckBox* box, const QString& title) {
    if (box->isChecked()) {
        // A repeat tick keeps the single copy in its first place instead of adding a second one.
        if (!list.contains(title)) {
            list.append(title);
        }
    } else {
        list.removeOne(title);
    }
}

// Puts 24 pixels of space before the grid so the severity boxes sit indented under their master
// box. The grid's stretch of 1 gives it all the remaining width.
QHBoxLayout* indented(QLayout* inner) {
    auto* indent = new QHBoxLayout;
    indent->addSpacing(24);
    indent->addLayout(inner, 1);
    return indent;
}

} // namespace

PopupOptions::PopupOptions(QWidget* parent) : QGroupBox(tr("Alerts"), parent) {
    nameControl(this, QStringLiteral("alertsBox"));
    popupEventsDisplay_ = new QCheckBox(tr("Show a popup for new events, for"), this);
    nameControl(popupEventsDisplay_, QStringLiteral("popupEventsDisplay"));
    // The toggled signal fires on any change of state, and each one goes through popupEvents as a
    // user change, with bySender set to true.
    connect(popupEventsDisplay_, &QCheckBox::toggled, this, [this] { popupEvents(true); });
    popupEventsTime_ = new QSpinBox(this);
    nameControl(popupEventsTime_, QStringLiteral("popupEventsTime"), tr("Popup time"));
    // Without this call the spin box would stop at Qt's default maximum of 99.
    popupEventsTime_->setMaximum(kPopupSecondsMaximum);
    popupEventsTime_->setSuffix(tr(" seconds"));
    // popupTimeout: the number shown is the popup time that Save writes.
    connect(popupEventsTime_, &QSpinBox::valueChanged, this, &PopupOptions::changed);

    popupEventsPlay_ = new QCheckBox(tr("Play a sound for new events:"), this);
    nameControl(popupEventsPlay_, QStringLiteral("popupEventsPlay"));
    connect(popupEventsPlay_, &QCheckBox::toggled, this, [this] { popupSound(true); });
    popupSoundFile_ = new QLineEdit(this);
    nameControl(popupSoundFile_, QStringLiteral("popupSoundFile"), tr("Sound file"));
    popupSoundFile_->setPlaceholderText(tr("Sound file"));
    // controlTextDidChange: typed, pasted or set by an assistive tool, the text is the sound.
    connect(popupSoundFile_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // takeValues saves popupSound_, not the field, so every edit of the field is copied into
        // it here.
        popupSound_ = text;
        Q_EMIT changed();
    });
    popupSoundBrowse_ = new QPushButton(tr("Choose..."), this);
    nameControl(popupSoundBrowse_, QStringLiteral("popupSoundBrowse"));
    connect(popupSoundBrowse_, &QPushButton::clicked, this, &PopupOptions::popupSoundBrowse);

    popupDesktopNotifications_ =
        new QCheckBox(tr("Also show these alerts in the desktop's notification area"), this);
    nameControl(popupDesktopNotifications_, QStringLiteral("popupDesktopNotifications"));
    connect(popupDesktopNotifications_, &QCheckBox::toggled, this, &PopupOptions::changed);
    trayKeepRunning_ = new QCheckBox(tr("Keep running in the tray when the window is closed"), this);
    nameControl(trayKeepRunning_, QStringLiteral("trayKeepRunning"));
    connect(trayKeepRunning_, &QCheckBox::toggled, this, &PopupOptions::changed);

    auto* displayGrid = new QGridLayout;
    auto* playGrid = new QGridLayout;
    buildRows(displayGrid, playGrid);

    auto* layout = new QVBoxLayout(this);
    auto* popupLine = new QHBoxLayout;
    popupLine->addWidget(popupEventsDisplay_);
    popupLine->addWidget(popupEventsTime_);
    popupLine->addStretch();
    layout->addLayout(popupLine);
    layout->addLayout(indented(displayGrid));
    layout->addSpacing(8);
    auto* soundLine = new QHBoxLayout;
    soundLine->addWidget(popupEventsPlay_);
    soundLine->addWidget(popupSoundFile_, 1);
    soundLine->addWidget(popupSoundBrowse_);
    layout->addLayout(soundLine);
    layout->addLayout(indented(playGrid));
    layout->addSpacing(8);
    layout->addWidget(popupDesktopNotifications_);
    layout->addWidget(trayKeepRunning_);
}

void PopupOptions::buildRows(QLayout* displayGrid, QLayout* playGrid) {
    // Each severity gets a display box in the popup grid and a play box in the sound grid, at the
    // same line and column, so the two grids line up.
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        Row& row = rows_[i];
        const QString title = SeverityTable::title(i);
        const QString part = SeverityTable::part(i);
        // The titles are what the lists store; the names tell the two rows of boxes apart.
        row.display = new QCheckBox(title, this);
        nameControl(row.display, QStringLiteral("popup") + part + QStringLiteral("Display"),
                    tr("Popup for %1").arg(title));
        // The lambda captures the row index, so each box edits the title of its own severity in
        // its list.
        connect(row.display, &QCheckBox::toggled, this, [this, i] { popupEventsDisplay(i); });
        row.play = new QCheckBox(title, this);
        nameControl(row.play, QStringLiteral("popup") + part + QStringLiteral("Play"),
                    tr("Sound for %1").arg(title));
        connect(row.play, &QCheckBox::toggled, this, [this, i] { popupEventsPlay(i); });
        const int line = static_cast<int>(i) / kPerLine;
        const int column = static_cast<int>(i) % kPerLine;
        // Both layouts arrive from the constructor as QGridLayouts, and the casts rely on that.
        static_cast<QGridLayout*>(displayGrid)->addWidget(row.display, line, column);
        static_cast<QGridLayout*>(playGrid)->addWidget(row.play, line, column);
    }
}

// Copies the stored sound and lists first, so the row boxes below are ticked from them, and then
// runs each master handler with bySender false. When popups are off, popupEvents(false) empties
// popupDisplayArray_, so any titles stored while popups were off are dropped.
void PopupOptions::setValues(const GeneralOptions& options) {
    popupSound_ = options.popupSound;
    popupDisplayArray_ = options.popupDisplayArray;
    popupPlayArray_ = options.popupPlayArray;
    // Popups are on only for a positive time; a negative one counts as off, as the popups read it.
    popupEventsDisplay_->setChecked(options.popupEvents > 0);
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        rows_[i].display->setChecked(popupDisplayArray_.contains(SeverityTable::title(i)));
    }
    // The time is shown only when it is positive. Otherwise the field stays as popupEvents(false)
    // left it.
    if (options.popupEvents > 0) {
        number_field::showNumber(popupEventsTime_, options.popupEvents);
    }
    popupEvents(false);

    // An empty sound means the sound is off. A stored path ticks the box and shows the path in the
    // field.
    popupEventsPlay_->setChecked(!popupSound_.isEmpty());
    popupSoundFile_->setText(popupSound_);
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        rows_[i].play->setChecked(popupPlayArray_.contains(SeverityTable::title(i)));
    }
    popupSound(false);
    // These two boxes are set with their signals blocked, so showing the loaded values does not
    // emit changed.
    const QSignalBlocker quiet(popupDesktopNotifications_);
    popupDesktopNotifications_->setChecked(options.popupDesktopNotifications);
    const QSignalBlocker quietTray(trayKeepRunning_);
    trayKeepRunning_->setChecked(options.trayKeepRunning);
}

void PopupOptions::takeValues(GeneralOptions& options) const {
    // An unticked popup box saves 0, whatever the field shows. Right after a user tick, the field
    // shows kPopupSecondsOnTick, so 10 is saved.
    options.popupEvents = popupEventsDisplay_->isChecked() ? popupEventsTime_->value() : 0;
    options.popupSound = popupSound_;
    options.popupDisplayArray = popupDisplayArray_;
    options.popupPlayArray = popupPlayArray_;
    options.popupDesktopNotifications = popupDesktopNotifications_->isChecked();
    options.trayKeepRunning = trayKeepRunning_->isChecked();
}

// The time field and the display boxes are enabled only while the master box is on. A user tick
// shows kPopupSecondsOnTick and ticks every row. Turning the box off, by hand or on load, empties
// the field, unticks the rows and clears the list.
void PopupOptions::popupEvents(bool bySender) {
    const bool on = popupEventsDisplay_->isChecked();
    popupEventsTime_->setEnabled(on);
    for (auto& row : rows_) {
        row.display->setEnabled(on);
    }
    // The box sets the row boxes and their list itself; the boxes' own handlers stay out of it.
    if (on && bySender) {
        number_field::showNumber(popupEventsTime_, kPopupSecondsOnTick);
        for (std::size_t i = 0; i < kSeverityCount; ++i) {
            const QSignalBlocker quiet(rows_[i].display);
            rows_[i].display->setChecked(true);
            popupDisplayArray_.append(SeverityTable::title(i));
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
        Q_EMIT changed();
    }
}

// Works like popupEvents for the sound side, and also enables the file field and the Choose
// button. A user tick ticks every play row but leaves the sound empty until a file is typed or
// chosen.
void PopupOptions::popupSound(bool bySender) {
    const bool on = popupEventsPlay_->isChecked();
    popupSoundFile_->setEnabled(on);
    popupSoundBrowse_->setEnabled(on);
    for (auto& row : rows_) {
        row.play->setEnabled(on);
    }
    if (on && bySender) {
        for (std::size_t i = 0; i < kSeverityCount; ++i) {
            const QSignalBlocker quiet(rows_[i].play);
            rows_[i].play->setChecked(true);
            popupPlayArray_.append(SeverityTable::title(i));
        }
    } else if (!on) {
        // While the field is blocked its textChanged handler does not run, so popupSound_ is
        // emptied by hand on the next lines.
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
        Q_EMIT changed();
    }
}

void PopupOptions::popupEventsDisplay(std::size_t index) {
    followBox(popupDisplayArray_, rows_.at(index).display, SeverityTable::title(index));
    Q_EMIT changed();
}

void PopupOptions::popupEventsPlay(std::size_t index) {
    followBox(popupPlayArray_, rows_.at(index).play, SeverityTable::title(index));
    Q_EMIT changed();
}

// The dialog opens where sound_files::startDirectory points, given kSoundDirectory, and lists only
// files with playable suffixes. A cancelled dialog returns an empty path, which leaves the field
// and the sound unchanged.
void PopupOptions::popupSoundBrowse() {
    const QString path = QFileDialog::getOpenFileName(
        this, tr("Please select sound file:"), sound_files::startDirectory(QLatin1String(kSoundDirectory)),
        sound_files::nameFilter(sound_files::playableSuffixes()));
    if (path.isEmpty()) {
        return;
    }
    popupSoundFile_->setText(path); // as if typed: the field's handler takes it and reports a change
}

} // namespace kp
