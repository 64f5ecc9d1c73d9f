/*
 * Builds message boxes with one OK button and wraps them in UserNotice functions that show them
 * modally over a parent.
 */
#include "widgets/UserNotice.h"

#include <QPointer>

namespace kp {

std::unique_ptr<QMessageBox> makeNoticeBox(QWidget* parent, QMessageBox::Icon icon, const QString& message,
                                           const QString& informative) {
    auto box =
        std::make_unique<QMessageBox>(icon, QStringLiteral("Kestrelpoint"), message, QMessageBox::Ok, parent);
    box->setObjectName(QStringLiteral("noticeBox"));
    box->setInformativeText(informative);
    return box;
}

void showNotice(QWidget* parent, const QString& message, const QString& informative) {
    // exec() blocks until the user presses OK, and the box is destroyed when the temporary pointer
    // ends.
    makeNoticeBox(parent, QMessageBox::Information, message, informative)->exec();
}

UserNotice noticeOver(QWidget* parent) {
    // The QPointer turns a parent deleted before the notice into null, so the box then opens
    // without a parent.
    return [guard = QPointer<QWidget>(parent)](const QString& message, const QString& informative) {
        showNotice(guard.data(), message, informative);
    };
}

UserNotice failureOver(QWidget* parent) {
    return [guard = QPointer<QWidget>(parent)](const QString& message, const QString& informative) {
        makeNoticeBox(guard.data(), QMessageBox::Warning, message, informative)->exec();
    };
}

} // namespace kp
