#pragma once

#include "Settings.h"
#include "core/ConsoleState.h"

#include <nlohmann/json.hpp>

#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <optional>

namespace kp {

// The values of the general options page, apart from the controls that show them: host display,
// date pattern, severity levels, removal ages, popup and sound choices, include and exclude
// filters, TCP and TLS input. Read from and written into the settings document; every key it does not hold is
// left as it is. A plain value; main thread.
struct GeneralOptions {
    using PerSeverity = std::array<std::int64_t, kSeverityCount>;

    static constexpr std::int64_t kRemovalDefaultAge = 30;
    static constexpr std::int64_t kRemovalDefaultUnits = 2; // days

    bool hostsDisplay = false; // store the sender's host name rather than its address
    QString dateFormat;        // empty: the locale's date and time styles
    SeverityLevels levels{};
    PerSeverity removal{};                  // ages; 0 or less: never removed
    PerSeverity removalUnits{};             // 0 minutes, 1 hours, 2 days; -1 none (a row that is off)
    std::int64_t popupEvents = 0;           // seconds a popup stays; popups only when > 0
    QString popupSound;                     // sound only when not empty
    QStringList popupDisplayArray;          // severity names that pop up
    QStringList popupPlayArray;             // severity names that sound
    bool popupDesktopNotifications = false; // alerts also in the desktop's notification area
    bool trayKeepRunning = false;           // closing the window leaves the console in the tray
    nlohmann::json includeFilters = nlohmann::json::array();
    nlohmann::json excludeFilters = nlohmann::json::array();
    // TCP and TLS input, read as the server reads them: a missing key is its default.
    bool inputTcp = true;
    std::int64_t inputTlsPort = kDefaultTlsPort;
    QString inputTlsCertificate;
    QString inputTlsKey;
    QString inputTlsCA;
    std::int64_t inputMaxConnections = kDefaultMaxConnections;

    // What a console without a settings document shows: levels 2,2,2,1,1,1,0,0,0, removal after 30
    // days, no popup, no sound, no filter.
    [[nodiscard]] static GeneralOptions defaults();
    // The page's keys of a decoded document, as the document's readers read them (a missing key
    // reads as 0, "" or false); without a document, the defaults.
    [[nodiscard]] static GeneralOptions fromSettings(const std::optional<nlohmann::json>& document);
    // Writes the page's keys into `document`, leaving every other key as it is.
    void applyTo(nlohmann::json& document) const;

    bool operator==(const GeneralOptions&) const = default;
};

} // namespace kp
