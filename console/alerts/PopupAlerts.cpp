#include "alerts/PopupAlerts.h"

#include "alerts/SoundPlayer.h"
#include "core/ConsoleState.h"
#include "core/PopupClose.h"

namespace kp {

PopupAlerts::PopupAlerts(ConsoleState& state, SoundPlayer& sound, QWidget* detailParent, QObject* parent,
                         PopupTimings timings, std::chrono::milliseconds pause, std::size_t capacity)
    : QObject(parent), state_(state), sound_(sound), detailParent_(detailParent), timings_(timings),
      settings_(PopupSettings::from(state)), popupThread_(*this, pause, capacity) {
    connect(&state_, &ConsoleState::settingsChanged, this,
            [this] { settings_ = PopupSettings::from(state_); });
    connect(&state_, &ConsoleState::eventsForPopup, this, &PopupAlerts::queue);
    popupThread_.start();
}

PopupAlerts::~PopupAlerts() {
    popupThread_.stop();
    popupThread_.join();
}

void PopupAlerts::queue(const std::vector<EventRow>& rows) {
    bool dropped = false;
    for (const EventRow& row : rows) {
        const Severity severity = row.severity();
        if (settings_->wantsPopup(severity) || settings_->wantsSound(severity)) {
            dropped = !popupThread_.add({row, settings_}) || dropped;
        }
    }
    if (dropped) {
        Q_EMIT alertsDropped(popupThread_.dropped());
    }
}

void PopupAlerts::playSound(const QString& path) {
    QMetaObject::invokeMethod(
        this, [this, path] { sound_.play(path); }, Qt::QueuedConnection);
}

void PopupAlerts::showPopup(const PopupEvent& event, std::shared_ptr<PopupClose> close) {
    QMetaObject::invokeMethod(
        this, [this, event, close = std::move(close)] { displayAlert(event, close); }, Qt::QueuedConnection);
}

void PopupAlerts::displayAlert(const PopupEvent& event, const std::shared_ptr<PopupClose>& close) {
    auto* popup = new PopupView(event, close, timings_, detailParent_);
    popup->display();
    Q_EMIT popupShown(popup);
}

} // namespace kp
