#pragma once

#include <QString>

class QLabel;
class QWidget;

namespace kp {

// Names a control for scripts and assistive tools: the object name (the field name of the page)
// doubles as the accessible description, by which checks over the accessibility bus find it. The
// accessible name stays what the control shows, which is what a screen reader should speak.
void nameControl(QWidget* control, const QString& name);

// Names a control that shows no label of its own (a field, a list): `spokenName`, its visible
// label in words, becomes the accessible name a screen reader speaks for it.
void nameControl(QWidget* control, const QString& name, const QString& spokenName);

// A caption or note, named like any other control so that checks find every text a page shows.
QLabel* namedLabel(const QString& text, const QString& name, QWidget* parent);

// Ties a caption to the field it labels: the caption's shortcut focuses the field, and the field's
// accessible name is the caption, without the shortcut's "&" and a closing colon.
void labelControl(QLabel* caption, QWidget* control);

// A caption as a screen reader should speak it: "&Report:" is "Report".
QString spokenCaption(const QString& caption);

} // namespace kp
