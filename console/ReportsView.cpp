#include "ReportsView.h"

#include "ControlName.h"
#include "PageTitle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kp {

// Builds the reports page as a placeholder: a title and a note saying reports are not available,
// stacked at the top.
ReportsView::ReportsView(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    auto* title = new PageTitle(tr("Reports"), QStringLiteral("reportsTitle"), this);
    auto* note = new QLabel(tr("Reports are not available in this version."), this);
    nameControl(note, QStringLiteral("reportsNote"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(title);
    layout->addWidget(note);
    // The stretch keeps the title and the note at the top as the page grows.
    layout->addStretch();
}

} // namespace kp
