/*
 * Stores an icon, names the widget after it for screen readers, and paints the icon over the
 * widget's whole rectangle on each repaint.
 */
#include "widgets/ImageView.h"

#include <QPainter>

namespace kp {

ImageView::ImageView(QWidget* parent) : QWidget(parent) {}

void ImageView::setImage(const QIcon& image, const QString& name) {
    image_ = image;
    setAccessibleName(name);
    update();
}

void ImageView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    image_.paint(&painter, rect());
}

} // namespace kp
