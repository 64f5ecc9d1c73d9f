#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kp {

// Names a control for scripts and assistive tools: the object name (the field name of the page)
// doubles as the accessible description, by which checks over the accessibility bus find it. The
// accessible name stays what the control shows, which is what a screen reader should speak.
void nameControl(QWidget* control, const QString& name);

// A caption or note, named like any other control so that checks find every text a page shows.
QLabel* namedLabel(const QString& text, const QString& name, QWidget* parent);

} // namespace kp
