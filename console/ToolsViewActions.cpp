#include "ToolsViewActions.h"

#include "ControlName.h"
#include "PageTitle.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace kp {

// Builds the actions settings page as a placeholder. It has a title, a note that the settings are
// not available, and a Close button that calls leavePage.
ToolsViewActions::ToolsViewActions(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    auto* title = new PageTitle(tr("Actions"), QStringLiteral("actionsTitle"), this);
    auto* note = new QLabel(tr("These settings are not available in this version."), this);
    nameControl(note, QStringLiteral("actionsNote"));
    auto* closeButton = new QPushButton(tr("Close"), this);
    nameControl(closeButton, QStringLiteral("closeButton"));
    connect(closeButton, &QPushButton::clicked, this, &ToolsViewActions::leavePage);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(title);
    layout->addWidget(note);
    layout->addStretch();
    // The stretch above pushes the Close button to the bottom edge, aligned right.
    layout->addWidget(closeButton, 0, Qt::AlignRight);
}

} // namespace kp
