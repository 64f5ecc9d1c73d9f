#include "widgets/UserNotice.h"

#include <QMessageBox>
#include <QPointer>

namespace kp {

void showNotice(QWidget* parent, const QString& message, const QString& informative) {
    QMessageBox box(QMessageBox::Information, QStringLiteral("Kestrelpoint"), message, QMessageBox::Ok,
                    parent);
    box.setInformativeText(informative);
    box.exec();
}

UserNotice noticeOver(QWidget* parent) {
    return [guard = QPointer<QWidget>(parent)](const QString& message, const QString& informative) {
        showNotice(guard.data(), message, informative);
    };
}

} // namespace kp
