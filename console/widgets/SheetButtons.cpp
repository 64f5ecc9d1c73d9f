/*
 * Names the container and both buttons for lookup, then places Cancel and Save at the right of a
 * row with no margins.
 */
#include "widgets/SheetButtons.h"

#include "widgets/ControlName.h"

#include <QHBoxLayout>
#include <QPushButton>

namespace kp {

SheetButtons::SheetButtons(QWidget* parent, const QString& saveText) : QWidget(parent) {
    nameControl(this, QStringLiteral("sheetButtons"));
    cancel_ = new QPushButton(tr("Cancel"), this);
    nameControl(cancel_, QStringLiteral("cancelButton"));
    save_ = new QPushButton(saveText, this);
    nameControl(save_, QStringLiteral("saveButton"));
    // As the default button, Save takes the Enter key when the buttons sit in a dialog.
    save_->setDefault(true);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addStretch();
    layout->addWidget(cancel_);
    layout->addWidget(save_);
}

} // namespace kp
