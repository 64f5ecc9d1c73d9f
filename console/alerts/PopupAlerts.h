#pragma once

#include "core/PopupSink.h"
#include "core/PopupThread.h"
#include "alerts/PopupView.h"

#include <QObject>
#include <QPointer>
#include <memory>

namespace kp {

class ConsoleState;
class SoundPlayer;

// The alert popups and sounds: queues every new stored event that the console state hands on
// (only while popups or a sound are configured) for the popup thread, with the settings in force,
// and carries out the thread's decisions on the main thread: plays the sound, shows the popup.
// Owned by main(); the destructor stops and joins the popup thread.
class PopupAlerts : public QObject, public PopupSink {
    Q_OBJECT
public:
    // `detailParent` owns the detail windows opened from popups (the main window).
    PopupAlerts(ConsoleState& state, SoundPlayer& sound, QWidget* detailParent, QObject* parent = nullptr,
                PopupTimings timings = {}, std::chrono::milliseconds pause = PopupThread::kPause);
    ~PopupAlerts() override;
    PopupAlerts(const PopupAlerts&) = delete;
    PopupAlerts& operator=(const PopupAlerts&) = delete;

    void playSound(const QString& path) override;
    void showPopup(const PopupEvent& event, std::shared_ptr<PopupClose> close) override;

Q_SIGNALS:
    // A popup has been shown (main thread).
    void popupShown(kp::PopupView* popup);

private:
    void queue(const EventRow& row);
    void displayAlert(const PopupEvent& event, const std::shared_ptr<PopupClose>& close);

    ConsoleState& state_;
    SoundPlayer& sound_;
    QPointer<QWidget> detailParent_;
    PopupTimings timings_;
    std::shared_ptr<const PopupSettings> settings_;
    PopupThread popupThread_;
};

} // namespace kp
