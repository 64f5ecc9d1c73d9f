#pragma once

#include <QSignalBlocker>
#include <vector>

class QWidget;

namespace kp {

// Silences the change signals of a page and every control on it while the page fills them with
// loaded values, so that only changes made by the user (by mouse, keyboard or assistive tool) reach
// the handlers and mark the page changed. Lives for one fill, on the stack of the main thread.
class QuietControls {
public:
    explicit QuietControls(QWidget* page);

private:
    std::vector<QSignalBlocker> blockers_;
};

} // namespace kp
