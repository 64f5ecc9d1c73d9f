#pragma once

#include <QString>
#include <functional>

class QWidget;

namespace kp {

// How a sheet tells the user something: a message and an informative text. Sheets hold one so
// that tests can record the notice instead of showing a modal box.
using UserNotice = std::function<void(const QString& message, const QString& informative)>;

// The console's informational alert: a modal box titled "Kestrelpoint" with one OK button.
void showNotice(QWidget* parent, const QString& message, const QString& informative);

// A UserNotice that shows the alert over `parent`.
UserNotice noticeOver(QWidget* parent);

} // namespace kp
