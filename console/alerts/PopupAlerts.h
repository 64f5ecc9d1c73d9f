#pragma once

#include "alerts/DesktopNotifier.h"
#include "alerts/PopupView.h"
#include "core/PopupSink.h"
#include "core/PopupThread.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace kp {

class ConsoleState;
class DesktopNotifier;
class SoundPlayer;

// The alert popups and sounds: queues the new stored events that the console state hands on (only
// while popups or a sound are configured) for the popup thread, with the settings in force, when
// their severity is chosen for a popup or the sound; the others are never queued, so they take no
// room in the bounded queue. Carries out the thread's decisions on the main thread: plays the
// sound, shows the popup, and hands each queued alert to the desktop's notifications when chosen. Owned by
// main(); the destructor stops and joins the popup thread.
class PopupAlerts : public QObject, public PopupSink {
    Q_OBJECT
public:
    // `detailParent` owns the detail windows opened from popups (the main window).
    PopupAlerts(ConsoleState& state, SoundPlayer& sound, QWidget* detailParent, QObject* parent = nullptr,
                PopupTimings timings = {}, std::chrono::milliseconds pause = PopupThread::kPause,
                std::size_t capacity = PopupThread::kCapacity);
    ~PopupAlerts() override;
    PopupAlerts(const PopupAlerts&) = delete;
    PopupAlerts& operator=(const PopupAlerts&) = delete;

    // Where alerts go as well while the user wants them in the desktop's notification area; none by
    // default. Not owned; must outlive this object or be reset first.
    void setDesktopNotifier(DesktopNotifier* desktop) { desktop_ = desktop; }
    // The desktop's notice of `row`: its severity and host as the summary, its message as the body,
    // the level of its severity under `levels` as the urgency.
    [[nodiscard]] static DesktopNotice desktopNotice(const EventRow& row, const SeverityLevels& levels);

    void playSound(const QString& path) override;
    void showPopup(const PopupEvent& event, std::shared_ptr<PopupClose> close) override;

    // Alerts dropped because the queue was full, since the start.
    [[nodiscard]] std::uint64_t dropped() const { return popupThread_.dropped(); }

Q_SIGNALS:
    // A popup has been shown (main thread).
    void popupShown(kp::PopupView* popup);
    // Alerts were dropped, `total` since the start: events came faster than popups can show them.
    void alertsDropped(quint64 total);

private:
    void queue(const std::vector<EventRow>& rows);
    void displayAlert(const PopupEvent& event, const std::shared_ptr<PopupClose>& close);

    ConsoleState& state_;
    SoundPlayer& sound_;
    QPointer<QWidget> detailParent_;
    DesktopNotifier* desktop_ = nullptr;
    PopupTimings timings_;
    std::shared_ptr<const PopupSettings> settings_;
    PopupThread popupThread_;
};

} // namespace kp
