#include "ScanView.h"

#include "AppDelegate.h"
#include "ControlName.h"
#include "PageTitle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kp {

ScanView::ScanView(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    auto* title = new PageTitle(tr("Events"), QStringLiteral("scanTitle"), this);
    eventsCount_ = new QLabel(this);
    nameControl(eventsCount_, QStringLiteral("scanCount"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(title);
    layout->addWidget(eventsCount_);
    layout->addStretch();
    connect(&app.state(), &ConsoleState::countersChanged, this, [this] {
        if (isVisible()) {
            showCount();
        }
    });
}

void ScanView::willAppear() { showCount(); }

void ScanView::showCount() {
    eventsCount_->setText(tr("%n event(s) in the store.", nullptr, static_cast<int>(app().state().rows().size())));
}

} // namespace kp
