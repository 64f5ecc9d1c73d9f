/*
 * Builds the Severities box as a grid with a bold header line and one line per severity, holding
 * its caption, a level list and a removal box with an age and a unit. The level list's handler
 * writes the chosen level into levels_, and setValues and takeValues copy that array whole.
 * Removal ages and units are read straight from the widgets. removalRow keeps each row's age and
 * unit enabled only while its box is ticked, and title and part supply the severity names that
 * this box and the popup box use for captions, list entries and control names.
 */
#include "settings/SeverityTable.h"

#include "Settings.h"
#include "widgets/ControlName.h"
#include "widgets/NumberField.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpinBox>

namespace kp {
namespace {

// The removal age's upper bound, counted in whichever unit the row uses.
constexpr int kRemovalMaximum = 999999;

// Maps a stored index to a list index, or to -1 (no choice) when it falls outside the list. With
// three items, 2 gives 2, while 3 and -1 both give -1.
int indexOrNone(std::int64_t value, const QComboBox* list) {
    return value >= 0 && value < list->count() ? static_cast<int>(value) : -1;
}

} // namespace

QString SeverityTable::title(std::size_t row) {
    // The row number is cast to the Severity of the same value, so the row order follows that
    // enum.
    const std::string_view name = severityName(static_cast<Severity>(row));
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

QString SeverityTable::part(std::size_t row) {
    // Keeps the key from its ninth character on, so a key of eight characters or fewer gives an
    // empty part.
    return QString::fromLatin1(kSeverityLevelKeys[row]).mid(8);
}

SeverityTable::SeverityTable(QWidget* parent) : QGroupBox(tr("Severities"), parent) {
    nameControl(this, QStringLiteral("severitiesBox"));
    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(12);
    auto header = [&](int column, const QString& text, const QString& name) {
        auto* label = namedLabel(text, name, this);
        QFont bold = label->font();
        bold.setBold(true);
        label->setFont(bold);
        grid->addWidget(label, 0, column);
    };
    header(0, tr("Severity"), QStringLiteral("severityHeader"));
    header(1, tr("Level"), QStringLiteral("levelHeader"));
    header(2, tr("Remove stored events after"), QStringLiteral("removalHeader"));
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        addRow(i);
    }
    // Only the removal column stretches, so extra width goes after the removal controls rather
    // than between the caption and the level list.
    grid->setColumnStretch(2, 1);
}

// Row i goes in grid line i + 1, below the headers. All of its control names are built from
// part(i), so rows differ only in that part.
void SeverityTable::addRow(std::size_t i) {
    Row& row = rows_[i];
    const QString name = title(i);
    auto* caption = namedLabel(name, QStringLiteral("severity") + part(i) + QStringLiteral("Label"), this);
    row.level = new QComboBox(this);
    nameControl(row.level, QStringLiteral("severity") + part(i), tr("%1 level").arg(name));
    row.level->addItems({tr("Normal"), tr("Moderate"), tr("Severe")});
    caption->setBuddy(row.level);
    // eventsSeverity: the list's index is the row's level.
    connect(row.level, &QComboBox::currentIndexChanged, this, [this, i](int index) {
        levels_[i] = index;
        Q_EMIT changed();
    });

    row.removal = new QCheckBox(this);
    nameControl(row.removal, QStringLiteral("removal") + part(i), tr("Remove %1 events").arg(name));
    connect(row.removal, &QCheckBox::toggled, this, [this, i] { removalRow(i, true); });
    row.removalTime = new QSpinBox(this);
    nameControl(row.removalTime, QStringLiteral("removal") + part(i) + QStringLiteral("Time"),
                tr("Remove %1 events after").arg(name));
    row.removalTime->setMaximum(kRemovalMaximum);
    // eventsRemoval: the number shown is the age that Save writes.
    connect(row.removalTime, &QSpinBox::valueChanged, this, &SeverityTable::changed);
    row.removalUnits = new QComboBox(this);
    nameControl(row.removalUnits, QStringLiteral("removal") + part(i) + QStringLiteral("Units"),
                tr("Unit of the %1 removal age").arg(name));
    row.removalUnits->addItems({tr("minutes"), tr("hours"), tr("days")});
    connect(row.removalUnits, &QComboBox::currentIndexChanged, this, &SeverityTable::changed);

    // This is the grid the constructor set on the box, so addRow must run after the grid has been
    // created.
    auto* grid = static_cast<QGridLayout*>(layout());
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

// An age and a unit are shown only for a positive age. Each row then goes through removalRow with
// bySender false, which enables or empties the row without emitting changed.
void SeverityTable::setValues(const GeneralOptions& options) {
    levels_ = options.levels;
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        Row& row = rows_[i];
        row.level->setCurrentIndex(indexOrNone(levels_[i], row.level));
        // An age of 0 or less never removes anything; such a row shows as off, so saving it
        // keeps it off rather than turning it into a removal after one unit.
        const bool on = options.removal[i] > 0;
        row.removal->setChecked(on);
        if (on) {
            number_field::showNumber(row.removalTime, options.removal[i]);
            row.removalUnits->setCurrentIndex(indexOrNone(options.removalUnits[i], row.removalUnits));
        }
        removalRow(i, false);
    }
}

void SeverityTable::takeValues(GeneralOptions& options) const {
    options.levels = levels_;
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        const Row& row = rows_[i];
        // A ticked row showing 3 with unit index 1 saves 3 and 1. An unticked row saves 0 and the
        // unit index -1 that removalRow left behind.
        options.removal[i] = row.removal->isChecked() ? std::int64_t{row.removalTime->value()} : 0;
        options.removalUnits[i] = row.removalUnits->currentIndex();
    }
}

// Unticking a row, by hand or on load, blanks its age and clears its unit choice. A tick on load
// keeps the values setValues has just shown.
void SeverityTable::removalRow(std::size_t index, bool bySender) {
    Row& row = rows_.at(index);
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
        Q_EMIT changed();
    }
}

} // namespace kp
