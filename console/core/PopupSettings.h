#pragma once

#include "core/ConsoleState.h"

#include <QString>
#include <QStringList>
#include <memory>

namespace kp {

// The console state's popup fields, levels and display pattern as one immutable snapshot, taken on
// the main thread when an event is queued, so the popup thread reads no state the main thread
// changes. Shared read-only between the two threads.
struct PopupSettings {
    std::int64_t iPopupEvents = 0;     // seconds a popup stays; popups only when > 0
    QString popupSound;                // sound file; sound only when not empty
    QStringList popupDisplayArray;     // chosen for a popup
    QStringList popupPlayArray;        // chosen for the sound
    bool desktopNotifications = false; // alerts also go to the desktop's notification area
    SeverityLevels levels{};
    QString dateFormat;

    [[nodiscard]] static std::shared_ptr<const PopupSettings> from(const ConsoleState& state);

    // The name searched for a severity: the stored names, but "Information" for Informational, so
    // that a list element reading "Informational" (or "Information") chooses it.
    [[nodiscard]] static QString searchName(Severity severity);
    // The index of the first element of `list` that contains `name`, or -1 (also for an empty list).
    [[nodiscard]] static qsizetype findArray(const QStringList& list, const QString& name);

    [[nodiscard]] bool wantsSound(Severity severity) const;
    [[nodiscard]] bool wantsPopup(Severity severity) const;
};

} // namespace kp
