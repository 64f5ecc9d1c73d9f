#pragma once

#include <QMessageBox>
#include <QString>
#include <functional>
#include <memory>

class QWidget;

namespace kp {

// How a page or sheet tells the user something: a message and an informative text. Pages and
// sheets hold one so that tests can record the notice instead of showing a modal box.
using UserNotice = std::function<void(const QString& message, const QString& informative)>;

// The console's alert: a modal box titled "Kestrelpoint" with one OK button, built apart from
// showing it so that its texts can be checked.
[[nodiscard]] std::unique_ptr<QMessageBox> makeNoticeBox(QWidget* parent, QMessageBox::Icon icon,
                                                         const QString& message, const QString& informative);

// The informational alert, shown modally.
void showNotice(QWidget* parent, const QString& message, const QString& informative);

// A UserNotice that shows the informational alert over `parent`.
UserNotice noticeOver(QWidget* parent);

// A UserNotice for what failed: the alert with a warning icon over `parent`; the informative text
// says why.
UserNotice failureOver(QWidget* parent);

} // namespace kp
