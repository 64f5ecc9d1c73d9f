/*
 * Names the label as a control and makes its inherited font bold and half again as large for a
 * heading.
 */
#include "widgets/PageTitle.h"

#include "widgets/ControlName.h"

namespace kp {

PageTitle::PageTitle(const QString& text, const QString& name, QWidget* parent) : QLabel(text, parent) {
    nameControl(this, name);
    QFont heading = font();
    // A 10-point font becomes 15 points.
    heading.setPointSizeF(heading.pointSizeF() * 1.5);
    heading.setBold(true);
    setFont(heading);
}

} // namespace kp
