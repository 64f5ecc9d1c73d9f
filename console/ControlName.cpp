/*
 * Helpers that give a control one name, used as both its object name and its accessible
 * description, and that create labels named the same way.
 */
#include "ControlName.h"

#include <QLabel>
#include <QWidget>

namespace kp {

void nameControl(QWidget* control, const QString& name) {
    control->setObjectName(name);
    control->setAccessibleDescription(name);
}

QLabel* namedLabel(const QString& text, const QString& name, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    nameControl(label, name);
    return label;
}

} // namespace kp
