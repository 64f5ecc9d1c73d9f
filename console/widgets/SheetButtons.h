#pragma once

#include <QWidget>

class QPushButton;

namespace kp {

// The Cancel and Save buttons at the foot of a page or sheet, Save the default button. Child of
// the page or sheet whose handlers the buttons call.
class SheetButtons : public QWidget {
    Q_OBJECT
public:
    SheetButtons(QWidget* parent, const QString& saveText);

    [[nodiscard]] QPushButton* saveButton() const { return save_; }
    [[nodiscard]] QPushButton* cancelButton() const { return cancel_; }

private:
    QPushButton* save_;
    QPushButton* cancel_;
};

} // namespace kp
