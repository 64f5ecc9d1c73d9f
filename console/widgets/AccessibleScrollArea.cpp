#include "widgets/AccessibleScrollArea.h"

#include <QAccessibleWidget>
#include <QString>
#include <QWidget>
#include <mutex>

namespace kp {

QAccessibleInterface* accessibleScrollArea(const QString& className, QObject* object) {
    // Text edits and item views are scroll areas too, but Qt gives them interfaces of their own
    // under their own class names, which it meets first.
    if ((className != QLatin1String("QScrollArea") && className != QLatin1String("QAbstractScrollArea")) ||
        object == nullptr || !object->isWidgetType()) {
        return nullptr;
    }
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Client);
}

void installAccessibleScrollAreas() {
    static std::once_flag installed;
    std::call_once(installed, [] { QAccessible::installFactory(&accessibleScrollArea); });
}

} // namespace kp
