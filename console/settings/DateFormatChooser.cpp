/*
 * Builds the "Dates" box: two radio buttons choose between the locale's format and a defined one.
 * Two combo boxes hold date and time patterns, each entry showing a sample of the current time
 * with the pattern kept as item data. setFormat splits a stored "dateFormat" at its first blank
 * into these lists, and format joins them back. The radio toggles run dateFormat. Every index
 * change and every radio switch emits changed, including those caused by setFormat.
 */
#include "settings/DateFormatChooser.h"

#include "DateFormatter.h"
#include "widgets/ControlName.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDateTime>
#include <QGridLayout>
#include <QRadioButton>

namespace kp {
namespace {

// Date entries hold no blank; time entries begin with "H" (24 hours) or with "h" and end in
// " AM/PM" (12 hours).
const char* const kDatePatterns[] = {"dd.MM.yyyy", "dd/MM/yyyy", "MM/dd/yyyy", "yyyy-MM-dd",
                                     "yyyy/MM/dd", "d.M.yy",     "M/d/yy",     "dd-MMM-yyyy"};
// Twelve-hour entries end in kAmPm text; showTime relies on stored 12-hour formats starting with
// "h" to rebuild these entries.
const char* const kTimePatterns[] = {"HH:mm:ss",       "HH:mm",         "H:mm:ss",     "H:mm",
                                     "hh:mm:ss AM/PM", "h:mm:ss AM/PM", "hh:mm AM/PM", "h:mm AM/PM"};

QString example(const QString& setting, double now) {
    return QString::fromStdString(DateFormatter::display(setting.toStdString()).format(now));
}

void addPatternEntry(QComboBox* list, const QString& pattern, double now) {
    // Entry text is the sample followed by the pattern in parentheses; the pattern alone is the
    // item data that format reads back.
    list->addItem(QStringLiteral("%1   (%2)").arg(example(pattern, now), pattern), pattern);
}

// Selects the entry holding `pattern`; an entry the list lacks is added first.
void choosePattern(QComboBox* list, const QString& pattern) {
    int found = list->findData(pattern);
    if (found < 0) {
        // An added entry's sample uses the time of the call, not the constructor's `now`.
        addPatternEntry(list, pattern, static_cast<double>(QDateTime::currentSecsSinceEpoch()));
        found = list->count() - 1;
    }
    list->setCurrentIndex(found);
}

} // namespace

DateFormatChooser::DateFormatChooser(QWidget* parent) : QGroupBox(tr("Dates"), parent) {
    nameControl(this, QStringLiteral("datesBox"));
    localeDateFormat_ = new QRadioButton(tr("The system's date and time format"), this);
    nameControl(localeDateFormat_, QStringLiteral("localeDateFormat"));
    definedDateFormat_ = new QRadioButton(tr("This date and time format:"), this);
    nameControl(definedDateFormat_, QStringLiteral("definedDateFormat"));
    auto* group = new QButtonGroup(this);
    group->addButton(localeDateFormat_);
    group->addButton(definedDateFormat_);
    for (QRadioButton* button : {localeDateFormat_, definedDateFormat_}) {
        // Only the button becoming checked runs dateFormat, so one switch gives one call even
        // though both buttons emit toggled.
        connect(button, &QRadioButton::toggled, this, [this](bool checked) {
            if (checked) {
                dateFormat();
            }
        });
    }

    const auto now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    userDateFormat_ = new QComboBox(this);
    nameControl(userDateFormat_, QStringLiteral("userDateFormat"), tr("Date format"));
    for (const char* pattern : kDatePatterns) {
        addPatternEntry(userDateFormat_, QLatin1String(pattern), now);
    }
    userTimeFormat_ = new QComboBox(this);
    nameControl(userTimeFormat_, QStringLiteral("userTimeFormat"), tr("Time format"));
    for (const char* pattern : kTimePatterns) {
        addPatternEntry(userTimeFormat_, QLatin1String(pattern), now);
    }
    connect(userDateFormat_, &QComboBox::currentIndexChanged, this, &DateFormatChooser::changed);
    connect(userTimeFormat_, &QComboBox::currentIndexChanged, this, &DateFormatChooser::changed);

    auto* layout = new QGridLayout(this);
    layout->addWidget(localeDateFormat_, 0, 0, 1, 2);
    layout->addWidget(definedDateFormat_, 1, 0, 1, 2);
    layout->addWidget(userDateFormat_, 2, 0);
    layout->addWidget(userTimeFormat_, 2, 1);
}

void DateFormatChooser::setFormat(const QString& stored) {
    if (stored.isEmpty()) {
        // setChecked runs dateFormat when the choice changes, which resets both lists. The enable
        // state and indices are set after it so the stored values win.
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
    // The date pattern is the text before the first blank. For example, "dd.MM.yyyy HH:mm" selects
    // "dd.MM.yyyy", and an unlisted date pattern is added.
    choosePattern(userDateFormat_, stored.split(QLatin1Char(' ')).first());
    showTime(stored);
}

void DateFormatChooser::showTime(const QString& stored) {
    const QStringList pieces = stored.split(QLatin1Char(' '));
    const qsizetype blank = stored.indexOf(QLatin1Char(' '));
    // `second` is the piece right after the first blank; `timeText` is everything after it. For
    // example, "dd.MM.yyyy hh:mm AM/PM" gives second "hh:mm" and timeText "hh:mm AM/PM".
    const QString timeText = blank < 0 ? QString() : stored.mid(blank + 1);
    const QString second = pieces.size() > 1 ? pieces[1] : QString();
    QString entry;
    if (second.startsWith(QLatin1Char('H'))) {
        entry = second;
    } else if (second.startsWith(QLatin1Char('h'))) {
        // A 12-hour piece is rebuilt with the AM/PM ending. For example, "h:mm:ss" looks up
        // "h:mm:ss AM/PM".
        entry = QStringLiteral("%1 %2").arg(second, QLatin1String(kAmPm));
    }
    if (!entry.isEmpty() && userTimeFormat_->findData(entry) >= 0) {
        userTimeFormat_->setCurrentIndex(userTimeFormat_->findData(entry));
    } else if (!timeText.isEmpty()) {
        // A time the list does not offer is kept as it is stored rather than lost on the next save.
        choosePattern(userTimeFormat_, timeText);
    } else {
        // A stored format with no blank has no time, so no time entry is selected and format
        // returns the date alone.
        userTimeFormat_->setCurrentIndex(-1);
    }
}

QString DateFormatChooser::format() const {
    if (localeDateFormat_->isChecked()) {
        return {};
    }
    const QString date = userDateFormat_->currentData().toString();
    const QString time = userTimeFormat_->currentData().toString();
    // With no time entry selected, currentData is empty and the result is the date pattern with no
    // trailing blank.
    if (time.isEmpty()) {
        return date;
    }
    return QStringLiteral("%1 %2").arg(date, time);
}

void DateFormatChooser::dateFormat() {
    const bool defined = definedDateFormat_->isChecked();
    userDateFormat_->setEnabled(defined);
    userTimeFormat_->setEnabled(defined);
    // A switch to the defined format selects "dd.MM.yyyy" and "HH:mm:ss"; the locale's format
    // clears both lists.
    userDateFormat_->setCurrentIndex(defined ? 0 : -1);
    userTimeFormat_->setCurrentIndex(defined ? 0 : -1);
    Q_EMIT changed();
}

} // namespace kp
