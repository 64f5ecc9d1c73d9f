/*
 * Paints a strip of fixed 4-pixel height, filled with a horizontal gradient across its current
 * width.
 */
#include "widgets/ViewBar.h"

#include <QLinearGradient>
#include <QPainter>

namespace kp {

ViewBar::ViewBar(QWidget* parent) : QWidget(parent) {
    setFixedHeight(4);
}

void ViewBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    // Starting and ending the gradient on the top edge makes it run only from left to right.
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    gradient.setColorAt(0.0, QColor::fromRgbF(0.0f, 0.4f, 0.8f));
    gradient.setColorAt(1.0, QColor::fromRgbF(0.4f, 0.8f, 1.0f));
    painter.fillRect(rect(), gradient);
}

} // namespace kp
