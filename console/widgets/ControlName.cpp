/*
 * Gives each control an object name that also serves as its accessible description, optionally
 * sets a spoken name, and turns captions into spoken names.
 */
#include "widgets/ControlName.h"

#include <QLabel>
#include <QWidget>

namespace kp {

void nameControl(QWidget* control, const QString& name) {
    control->setObjectName(name);
    control->setAccessibleDescription(name);
}

void nameControl(QWidget* control, const QString& name, const QString& spokenName) {
    nameControl(control, name);
    control->setAccessibleName(spokenName);
}

QLabel* namedLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    nameControl(label, name);
    return label;
}

void labelControl(QLabel* caption, QWidget* control) {
    caption->setBuddy(control);
    control->setAccessibleName(spokenCaption(caption->text()));
}

// Drops each single "&", turns "&&" into one "&", then trims and removes one closing colon.
// Example: "Save && &Exit :" becomes "Save & Exit :", then "Save & Exit ", then "Save & Exit".
QString spokenCaption(const QString& caption) {
    QString spoken;
    spoken.reserve(caption.size());
    for (qsizetype i = 0; i < caption.size(); ++i) {
        // "&&" shows one "&"; a single "&" only marks the shortcut letter.
        if (caption[i] == QLatin1Char('&')) {
            if (i + 1 < caption.size() && caption[i + 1] == QLatin1Char('&')) {
                spoken += QLatin1Char('&');
                ++i;
            }
            // A lone "&" at the end is dropped as well.
            continue;
        }
        spoken += caption[i];
    }
    spoken = spoken.trimmed();
    if (spoken.endsWith(QLatin1Char(':'))) {
        spoken.chop(1);
    }
    return spoken.trimmed();
}

} // namespace kp
