#pragma once

class QAccessibleInterface;
class QObject;
class QString;

namespace kp {

// Accessible interfaces for scroll areas whose children are the area's child widgets, shown or
// hidden. Qt's own interface counts the scroll bars only while they show and does not check the
// index it is asked for: when a page with a scroll area leaves the screen, a screen reader that
// asks for a child the area had a moment before makes it read past its list and crash. Installed
// by main() before the first window; process-wide, main thread.
void installAccessibleScrollAreas();

// The factory that installAccessibleScrollAreas() installs: an interface for a scroll area, or none
// for any other class.
QAccessibleInterface* accessibleScrollArea(const QString& className, QObject* object);

} // namespace kp
