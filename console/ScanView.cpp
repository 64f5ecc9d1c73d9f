#include "ScanView.h"

#include "AppDelegate.h"
#include "ControlName.h"
#include "PageTitle.h"

#include <QLabel>
#include <QVBoxLayout>

namespace kp {

// Shows on the events page how many rows the console state holds. The count is set each time the
// page appears and on every countersChanged while the page is visible. While hidden it goes stale
// until the next willAppear.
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

void ScanView::willAppear() {
    showCount();
}

void ScanView::showCount() {
    const std::size_t count = app().state().rows().size();
    // One row reads "1 event"; any other count, zero included, takes the plural form.
    eventsCount_->setText(count == 1 ? tr("1 event in the store.")
                                     : tr("%1 events in the store.").arg(count));
}

} // namespace kp
