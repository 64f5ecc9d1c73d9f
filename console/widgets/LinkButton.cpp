/*
 * Makes a flat push button look like a text link with a style sheet: the palette's link colour,
 * underline, and no border or padding.
 */
#include "widgets/LinkButton.h"

namespace kp {

LinkButton::LinkButton(const QString& text, QWidget* parent) : QPushButton(text, parent) {
    setFlat(true);
    setCursor(Qt::PointingHandCursor);
    setStyleSheet(
        QStringLiteral("QPushButton { color: palette(link); text-decoration: underline; border: none;"
                       " text-align: left; padding: 0px; }"));
}

} // namespace kp
