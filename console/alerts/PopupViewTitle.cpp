/*
 * Paints the title strip at the top of an alert popup. The level picks its fill colour once, at
 * construction. Each paint fills the full width at the fixed height and draws the title in white
 * 13-point text.
 */
#include "alerts/PopupViewTitle.h"

#include <QPainter>
#include <algorithm>

namespace kp {

PopupViewTitle::PopupViewTitle(std::int64_t level, QWidget* parent)
    : QWidget(parent), color_(colorForLevel(level)) {
    setFixedHeight(kHeight);
    setAccessibleName(QStringLiteral("Kestrelpoint Alert"));
}

QColor PopupViewTitle::colorForLevel(std::int64_t level) {
    // Clamping first means the switch only ever sees 0, 1 or 2: a level of -5 paints as 0, and 9
    // takes the default case as level 2.
    switch (std::clamp<std::int64_t>(level, 0, 2)) {
    case 0:
        return QColor::fromRgbF(0.31f, 0.75f, 0.15f);
    case 1:
        return QColor::fromRgbF(1.0f, 0.8f, 0.0f);
    default:
        return QColor::fromRgbF(0.8f, 0.0f, 0.0f);
    }
}

void PopupViewTitle::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(QRect(0, 0, width(), kHeight), color_);
    QFont font = painter.font();
    font.setPointSize(13);
    painter.setFont(font);
    painter.setPen(Qt::white);
    // Centred in the strip less 8 pixels on the left, on a baseline 6 pixels above its bottom.
    const QString title = QStringLiteral("Kestrelpoint Alert");
    const int textWidth = painter.fontMetrics().horizontalAdvance(title);
    painter.drawText(8 + (width() - 8 - textWidth) / 2, kHeight - 6, title);
}

} // namespace kp
