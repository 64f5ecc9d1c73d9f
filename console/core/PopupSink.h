#pragma once

#include "core/EventRow.h"
#include "core/PopupSettings.h"

#include <QString>
#include <memory>

namespace kp {

class PopupClose;

// One queued event with the settings in force when it arrived.
struct PopupEvent {
    EventRow row;
    std::shared_ptr<const PopupSettings> settings;
};

// Where the popup thread's decisions go. Called on the popup thread; an implementation hands the
// work to the main thread and returns at once.
class PopupSink {
public:
    virtual ~PopupSink() = default;
    // Play the sound file at `path`.
    virtual void playSound(const QString& path) = 0;
    // Show a popup for `event`; the popup releases `close` when it begins to close.
    virtual void showPopup(const PopupEvent& event, std::shared_ptr<PopupClose> close) = 0;
};

} // namespace kp
