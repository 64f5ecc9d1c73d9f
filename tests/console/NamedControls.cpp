#include "NamedControls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTabBar>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace kp::test {
namespace {

// A scroll area's viewport is Qt's, but the page it scrolls is ours and is walked like any other.
bool isScrolledPage(const QWidget* w) {
    return w->objectName() == QLatin1String("qt_scrollarea_viewport") &&
           qobject_cast<const QScrollArea*>(w->parentWidget()) != nullptr;
}

// Parts of composite controls that Qt builds (a table's header, a spin box's editor) are named by Qt.
bool isInsideCompositeControl(const QWidget* widget, const QWidget* top) {
    for (const QWidget* p = widget->parentWidget(); p != nullptr && p != top; p = p->parentWidget()) {
        if ((p->objectName().startsWith(QLatin1String("qt_")) && !isScrolledPage(p)) ||
            qobject_cast<const QAbstractItemView*>(p) || qobject_cast<const QAbstractSpinBox*>(p) ||
            qobject_cast<const QComboBox*>(p) || qobject_cast<const QTabBar*>(p) ||
            qobject_cast<const QTextEdit*>(p) || qobject_cast<const QPlainTextEdit*>(p)) {
            return true;
        }
    }
    return false;
}

// The menu bar's overflow menu belongs to Qt, not to any of the bar's own menus.
bool isMenuBarOverflow(const QWidget* w) {
    const auto* menu = qobject_cast<const QMenu*>(w);
    const auto* bar = menu != nullptr ? qobject_cast<const QMenuBar*>(menu->parentWidget()) : nullptr;
    return bar != nullptr && !bar->actions().contains(menu->menuAction());
}

bool isControl(const QWidget* w) {
    return qobject_cast<const QAbstractButton*>(w) || qobject_cast<const QLabel*>(w) ||
           qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) || qobject_cast<const QMenu*>(w) ||
           (qobject_cast<const QAbstractItemView*>(w) && !qobject_cast<const QHeaderView*>(w)) ||
           (qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QScrollBar*>(w));
}

} // namespace

void expectNamedControls(const QWidget& top) {
    int controls = 0;
    for (const QWidget* w : top.findChildren<QWidget*>()) {
        if (!isControl(w) || isInsideCompositeControl(w, &top) || w->objectName().startsWith("qt_") ||
            isMenuBarOverflow(w)) {
            continue;
        }
        ++controls;
        const QString where =
            QStringLiteral("%1 \"%2\" in %3")
                .arg(QLatin1String(w->metaObject()->className()),
                     qobject_cast<const QLabel*>(w) ? qobject_cast<const QLabel*>(w)->text()
                                                    : w->accessibleName(),
                     top.objectName()) +
            QStringLiteral(" under %1").arg(w->parentWidget() ? w->parentWidget()->objectName() : QString());
        EXPECT_FALSE(w->objectName().isEmpty()) << where.toStdString();
        EXPECT_EQ(w->accessibleDescription(), w->objectName()) << where.toStdString();
    }
    EXPECT_GT(controls, 0) << top.objectName().toStdString();
}

} // namespace kp::test
