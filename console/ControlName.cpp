#include "ControlName.h"

#include <QWidget>

namespace kp {

void nameControl(QWidget* control, const QString& name) {
    control->setObjectName(name);
    control->setAccessibleDescription(name);
}

} // namespace kp
