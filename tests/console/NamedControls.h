#pragma once

class QWidget;

namespace kp::test {

// Expects every control under `top` (buttons, labels, fields, lists, menus) to carry a field name
// as object name and the same text as accessible description, which is how scripts and checks
// over the accessibility bus find it; and a name for a screen reader to speak: the control's visible
// label, set on every field, never the field name or the title of its group, and different from
// the names of the other fields and boxes of its page or window. Parts that Qt builds inside
// composite controls are skipped.
void expectNamedControls(const QWidget& top);

} // namespace kp::test
