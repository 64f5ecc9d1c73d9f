/*
 * Holds one QSignalBlocker for the page and one for each widget beneath it, found recursively.
 * Destroying the object restores their previous blocked states.
 */
#include "widgets/QuietControls.h"

#include <QWidget>

namespace kp {

QuietControls::QuietControls(QWidget* page) {
    const auto controls = page->findChildren<QWidget*>();
    blockers_.reserve(static_cast<std::size_t>(controls.size()) + 1);
    blockers_.emplace_back(page);
    for (QWidget* control : controls) {
        blockers_.emplace_back(control);
    }
}

} // namespace kp
