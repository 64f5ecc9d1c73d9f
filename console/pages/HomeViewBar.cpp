/*
 * Paints the home page's strip as a left-to-right gradient, from the verdict colour of the page's
 * severity status to white, at a fixed height of 10 pixels.
 */
#include "pages/HomeViewBar.h"

#include "core/HomeStatus.h"
#include "pages/HomeView.h"

#include <QLinearGradient>
#include <QPainter>

namespace kp {

HomeViewBar::HomeViewBar(HomeView& home) : QWidget(&home), home_(home) {
    setFixedHeight(10);
}

void HomeViewBar::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QLinearGradient gradient(rect().topLeft(), rect().topRight());
    // The status is read at each paint and not kept, so the next repaint shows the page's current
    // verdict colour.
    gradient.setColorAt(0.0, home_status::verdict(home_.severityStatus()).bar);
    gradient.setColorAt(1.0, Qt::white);
    painter.fillRect(rect(), gradient);
}

} // namespace kp
