#include "widgets/NumberField.h"

#include <QSignalBlocker>
#include <QSpinBox>
#include <algorithm>

namespace kp::number_field {

void showNumber(QSpinBox* field, std::int64_t value) {
    const QSignalBlocker quiet(field);
    field->setSpecialValueText(QString());
    field->setMinimum(1);
    field->setValue(static_cast<int>(std::clamp<std::int64_t>(value, 1, field->maximum())));
}

void showEmpty(QSpinBox* field) {
    const QSignalBlocker quiet(field);
    field->setMinimum(0);
    // The special text stands for the minimum; a blank reads as an empty field.
    field->setSpecialValueText(QStringLiteral(" "));
    field->setValue(0);
}

} // namespace kp::number_field
