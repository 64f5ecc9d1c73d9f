#pragma once

#include <QDialog>

namespace kp {

// The help window: the console's own short guide, from the application's resources. Owned by the
// main window and shown without blocking it.
class HelpView : public QDialog {
    Q_OBJECT
public:
    explicit HelpView(QWidget* parent);
};

} // namespace kp
