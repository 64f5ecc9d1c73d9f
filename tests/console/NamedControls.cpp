#include "NamedControls.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QStackedWidget>
#include <QTabBar>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <map>
#include <utility>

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

// Controls that show no text of their own: a screen reader has only the name given to them.
bool isField(const QWidget* w) {
    return qobject_cast<const QLineEdit*>(w) || qobject_cast<const QComboBox*>(w) ||
           qobject_cast<const QAbstractSpinBox*>(w) || qobject_cast<const QTextEdit*>(w) ||
           qobject_cast<const QPlainTextEdit*>(w) ||
           (qobject_cast<const QAbstractItemView*>(w) && !qobject_cast<const QHeaderView*>(w)) ||
           (qobject_cast<const QAbstractSlider*>(w) && !qobject_cast<const QScrollBar*>(w));
}

// Fields and boxes that a reader must tell apart by their names alone.
bool needsOwnName(const QWidget* w) {
    return isField(w) || qobject_cast<const QCheckBox*>(w) || qobject_cast<const QRadioButton*>(w);
}

// The page or window a control belongs to; names must differ within it.
const QWidget* scopeOf(const QWidget* w) {
    const QWidget* scope = w;
    while (scope->parentWidget() != nullptr && !scope->isWindow() &&
           !qobject_cast<const QStackedWidget*>(scope->parentWidget())) {
        scope = scope->parentWidget();
    }
    return scope;
}

// Checks the name a screen reader speaks for `w`, as Qt's accessible interface gives it: set, not
// the field name, and not the title of the group around the control, which is what Qt falls back
// to for a field without a name ("Severities" for every removal field).
void expectSpokenName(const QWidget* w, const QString& where,
                      std::map<std::pair<const QWidget*, QString>, QString>& names) {
    if (qobject_cast<const QLabel*>(w) != nullptr) {
        return; // a caption or a value: a reader speaks what it shows
    }
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(const_cast<QWidget*>(w));
    ASSERT_NE(iface, nullptr) << where.toStdString();
    // On Linux Qt gives a combo box's current text as its name and its label through the caption
    // tied to it; the name set on the box is what other platforms and in-process tools read.
    const QString spoken =
        (qobject_cast<const QComboBox*>(w) != nullptr ? w->accessibleName() : iface->text(QAccessible::Name))
            .trimmed();
    EXPECT_FALSE(spoken.isEmpty()) << "no accessible name: " << where.toStdString();
    if (isField(w)) {
        EXPECT_FALSE(w->accessibleName().isEmpty())
            << "no accessible name of its own: " << where.toStdString();
    }
    EXPECT_NE(spoken, w->objectName()) << "the field name as accessible name: " << where.toStdString();
    for (const QWidget* p = w->parentWidget(); p != nullptr && w->accessibleName().isEmpty();
         p = p->parentWidget()) {
        if (const auto* group = qobject_cast<const QGroupBox*>(p)) {
            EXPECT_NE(spoken, group->title())
                << "the group's title as accessible name: " << where.toStdString();
        }
    }
    if (needsOwnName(w) && !spoken.isEmpty()) {
        const auto [it, added] = names.emplace(std::make_pair(scopeOf(w), spoken), w->objectName());
        EXPECT_TRUE(added) << "\"" << spoken.toStdString() << "\" names both " << it->second.toStdString()
                           << " and " << where.toStdString();
    }
}

} // namespace

void expectNamedControls(const QWidget& top) {
    std::map<std::pair<const QWidget*, QString>, QString> names;
    int controls = 0;
    for (const QWidget* w : top.findChildren<QWidget*>()) {
        if (!isControl(w) || isInsideCompositeControl(w, &top) || w->objectName().startsWith("qt_") ||
            isMenuBarOverflow(w)) {
            continue;
        }
        ++controls;
        const QString where =
            QStringLiteral("%1 %2 \"%3\" in %4")
                .arg(QLatin1String(w->metaObject()->className()), w->objectName(),
                     qobject_cast<const QLabel*>(w) ? qobject_cast<const QLabel*>(w)->text()
                                                    : w->accessibleName(),
                     top.objectName()) +
            QStringLiteral(" under %1").arg(w->parentWidget() ? w->parentWidget()->objectName() : QString());
        EXPECT_FALSE(w->objectName().isEmpty()) << where.toStdString();
        EXPECT_EQ(w->accessibleDescription(), w->objectName()) << where.toStdString();
        expectSpokenName(w, where, names);
    }
    EXPECT_GT(controls, 0) << top.objectName().toStdString();
}

} // namespace kp::test
