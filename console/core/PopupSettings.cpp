/*
 * Copies the console state's popup and sound choices into a shared read-only snapshot. It then
 * answers, per severity, whether a popup or a sound is wanted.
 */
#include "core/PopupSettings.h"

namespace kp {

std::shared_ptr<const PopupSettings> PopupSettings::from(const ConsoleState& state) {
    auto settings = std::make_shared<PopupSettings>();
    settings->iPopupEvents = state.iPopupEvents();
    settings->popupSound = state.popupSound();
    settings->popupDisplayArray = state.popupDisplayArray();
    settings->popupPlayArray = state.popupPlayArray();
    settings->desktopNotifications = state.desktopNotifications();
    settings->levels = state.levels();
    settings->dateFormat = state.newDateFormat();
    return settings;
}

QString PopupSettings::searchName(Severity severity) {
    if (severity == Severity::Informational) {
        // Informational is looked up as "Information"; other severities by severityName().
        return QStringLiteral("Information");
    }
    const std::string_view name = severityName(severity);
    return QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size()));
}

qsizetype PopupSettings::findArray(const QStringList& list, const QString& name) {
    for (qsizetype i = 0; i < list.size(); ++i) {
        // This is a substring match: an entry matches if it contains the name anywhere, and the
        // first such index is returned.
        if (list.at(i).contains(name)) {
            return i;
        }
    }
    return -1;
}

bool PopupSettings::wantsSound(Severity severity) const {
    return !popupSound.isEmpty() && findArray(popupPlayArray, searchName(severity)) >= 0;
}

bool PopupSettings::wantsPopup(Severity severity) const {
    // Both checks need the feature on (a sound set, popup seconds above 0) and the severity
    // listed.
    return iPopupEvents > 0 && findArray(popupDisplayArray, searchName(severity)) >= 0;
}

} // namespace kp
