#pragma once

class QWidget;

namespace kp::test {

// Expects every control under `top` (buttons, labels, fields, lists, menus) to carry a field name
// as object name and the same text as accessible description, which is how scripts and checks
// over the accessibility bus find it. Parts that Qt builds inside composite controls are skipped.
void expectNamedControls(const QWidget& top);

} // namespace kp::test
