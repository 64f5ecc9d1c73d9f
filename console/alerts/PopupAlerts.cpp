/*
 * Feeds new events to the popup thread and carries out what it decides. queue filters each batch
 * by the current settings and hands matches to the bounded queue, with a shared snapshot of those
 * settings. Each accepted alert is also forwarded to the desktop notifier when that is enabled.
 * playSound and showPopup post their work onto this object's thread, where the sound plays and
 * popups are built. settings_ is replaced on each settings change, so alerts already queued keep
 * the snapshot taken when they were added.
 */
#include "alerts/PopupAlerts.h"

#include "alerts/SoundPlayer.h"
#include "core/ConsoleState.h"
#include "core/PopupClose.h"

#include <algorithm>

namespace kp {

PopupAlerts::PopupAlerts(ConsoleState& state, SoundPlayer& sound, QWidget* detailParent, QObject* parent,
                         PopupTimings timings, std::chrono::milliseconds pause, std::size_t capacity)
    : QObject(parent), state_(state), sound_(sound), detailParent_(detailParent), timings_(timings),
      settings_(PopupSettings::from(state)), popupThread_(*this, pause, capacity) {
    connect(&state_, &ConsoleState::settingsChanged, this,
            [this] { settings_ = PopupSettings::from(state_); });
    connect(&state_, &ConsoleState::eventsForPopup, this, &PopupAlerts::queue);
    // Started last, once every member the thread calls back through is set.
    popupThread_.start();
}

PopupAlerts::~PopupAlerts() {
    // Stop and join before the members go, since the thread calls back into this object.
    popupThread_.stop();
    popupThread_.join();
}

void PopupAlerts::queue(const std::vector<EventRow>& rows) {
    bool dropped = false;
    const bool toDesktop = desktop_ != nullptr && settings_->desktopNotifications;
    for (const EventRow& row : rows) {
        const Severity severity = row.severity();
        if (settings_->wantsPopup(severity) || settings_->wantsSound(severity)) {
            // Only what the bounded queue took goes to the desktop, so a burst floods neither.
            const bool queued = popupThread_.add({row, settings_});
            if (queued && toDesktop) {
                desktop_->notify(desktopNotice(row, settings_->levels));
            }
            // Once any add in the batch fails, dropped stays true for the rest of the batch.
            dropped = !queued || dropped;
        }
    }
    if (dropped) {
        // One signal per batch, carrying the running total rather than the count dropped in this
        // batch.
        Q_EMIT alertsDropped(popupThread_.dropped());
    }
}

DesktopNotice PopupAlerts::desktopNotice(const EventRow& row, const SeverityLevels& levels) {
    // The severity indexes the levels table; the clamp below maps level 5 to urgency 2 and level
    // -1 to urgency 0.
    const std::int64_t level = levels[static_cast<std::size_t>(row.severity())];
    const auto text = [](std::string_view view) {
        return QString::fromUtf8(view.data(), static_cast<qsizetype>(view.size()));
    };
    DesktopNotice notice;
    notice.summary = tr("%1 from %2").arg(text(severityName(row.severity())), text(row.host()));
    notice.body = text(row.message());
    notice.urgency = static_cast<std::uint8_t>(std::clamp<std::int64_t>(level, 0, 2));
    return notice;
}

void PopupAlerts::playSound(const QString& path) {
    // Posted to this object's thread, so the sound plays there and not on the calling thread.
    QMetaObject::invokeMethod(
        this, [this, path] { sound_.play(path); }, Qt::QueuedConnection);
}

void PopupAlerts::showPopup(const PopupEvent& event, std::shared_ptr<PopupClose> close) {
    // event and close are copied into the posted call, so they outlive the caller's references.
    QMetaObject::invokeMethod(
        this, [this, event, close = std::move(close)] { displayAlert(event, close); }, Qt::QueuedConnection);
}

void PopupAlerts::displayAlert(const PopupEvent& event, const std::shared_ptr<PopupClose>& close) {
    // The popup has no parent and deletes itself on close, so nothing here keeps it.
    auto* popup = new PopupView(event, close, timings_, detailParent_);
    popup->display();
    Q_EMIT popupShown(popup);
}

} // namespace kp
