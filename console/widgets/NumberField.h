#pragma once

#include <cstdint>

class QSpinBox;

namespace kp {

// Number fields of the settings pages whose value can be "off": a spin box (field and stepper in
// one control) that shows nothing while its setting is off and at least 1 while it is on.
namespace number_field {

// Shows `value`, kept within 1 and the field's maximum, without reporting a change.
void showNumber(QSpinBox* field, std::int64_t value);
// Shows an empty field holding 0, without reporting a change.
void showEmpty(QSpinBox* field);

} // namespace number_field
} // namespace kp
