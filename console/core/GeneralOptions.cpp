/*
 * Converts between the general options value and the decoded settings document. fromSettings()
 * reads the page's keys into a GeneralOptions, and applyTo() writes them back into a document. The
 * helpers turn JSON string arrays into QStringLists and back. The input keys go through
 * Settings::fromDocument, so they get the server's defaults.
 */
#include "core/GeneralOptions.h"

#include "Settings.h"

namespace kp {
namespace {

// Each string that json_read::strings finds under key, in order, as a QString.
QStringList stringList(const nlohmann::json& document, const char* key) {
    QStringList list;
    for (const auto& text : json_read::strings(document, key)) {
        list.append(QString::fromStdString(text));
    }
    return list;
}

nlohmann::json jsonList(const QStringList& list) {
    nlohmann::json array = nlohmann::json::array();
    for (const auto& text : list) {
        array.push_back(text.toStdString());
    }
    return array;
}

nlohmann::json arrayAt(const nlohmann::json& document, const char* key) {
    auto it = document.find(key);
    // A missing key or a non-array value reads as an empty array, so the filters are always
    // arrays.
    return (it != document.end() && it->is_array()) ? *it : nlohmann::json::array();
}

} // namespace

GeneralOptions GeneralOptions::defaults() {
    GeneralOptions options;
    options.levels = kDefaultSeverityLevels;
    // Every severity gets the same removal age: 30 in units 2, that is 30 days.
    options.removal.fill(kRemovalDefaultAge);
    options.removalUnits.fill(kRemovalDefaultUnits);
    return options;
}

GeneralOptions GeneralOptions::fromSettings(const std::optional<nlohmann::json>& document) {
    if (!document) {
        // Only a missing document gets the defaults; a document without some key reads that key as
        // its reader's empty value, not as its default.
        return defaults();
    }
    const nlohmann::json& d = *document;
    GeneralOptions options;
    options.hostsDisplay = json_read::boolean(d, "hostsDisplay");
    options.dateFormat = QString::fromStdString(json_read::string(d, "dateFormat"));
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        options.levels[i] = json_read::integer(d, kSeverityLevelKeys[i]);
        options.removal[i] = json_read::integer(d, kRemovalKeys[i]);
        options.removalUnits[i] = json_read::integer(d, kRemovalUnitKeys[i]);
    }
    options.popupEvents = json_read::integer(d, "popupEvents");
    options.popupSound = QString::fromStdString(json_read::string(d, "popupSound"));
    options.popupDisplayArray = stringList(d, "popupDisplayArray");
    options.popupPlayArray = stringList(d, "popupPlayArray");
    options.popupDesktopNotifications = json_read::boolean(d, "popupDesktopNotifications");
    options.trayKeepRunning = json_read::boolean(d, "trayKeepRunning");
    options.includeFilters = arrayAt(d, "includeFiltersArray");
    options.excludeFilters = arrayAt(d, "excludeFiltersArray");
    // The TCP and TLS keys are read through Settings, so a missing one takes the server's default
    // rather than 0.
    const Settings input = Settings::fromDocument(d);
    options.inputTcp = input.bInputTcp;
    options.inputTlsPort = input.iInputTlsPort;
    options.inputTlsCertificate = QString::fromStdString(input.inputTlsCertificate);
    options.inputTlsKey = QString::fromStdString(input.inputTlsKey);
    options.inputTlsCA = QString::fromStdString(input.inputTlsCA);
    options.inputMaxConnections = input.iInputMaxConnections;
    return options;
}

void GeneralOptions::applyTo(nlohmann::json& document) const {
    document["hostsDisplay"] = hostsDisplay;
    document["dateFormat"] = dateFormat.toStdString();
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        // The three per-severity values are written under the key tables at the same index they
        // were read from, so a read followed by a write keeps each key in place.
        document[kSeverityLevelKeys[i]] = levels[i];
        document[kRemovalKeys[i]] = removal[i];
        document[kRemovalUnitKeys[i]] = removalUnits[i];
    }
    document["popupEvents"] = popupEvents;
    document["popupSound"] = popupSound.toStdString();
    document["popupDisplayArray"] = jsonList(popupDisplayArray);
    document["popupPlayArray"] = jsonList(popupPlayArray);
    // Newer keys: a document without one stays without it until the user turns the option on.
    if (popupDesktopNotifications || document.contains("popupDesktopNotifications")) {
        document["popupDesktopNotifications"] = popupDesktopNotifications;
    }
    if (trayKeepRunning || document.contains("trayKeepRunning")) {
        document["trayKeepRunning"] = trayKeepRunning;
    }
    // The filters are replaced as whole arrays, whatever the document held before.
    document["includeFiltersArray"] = includeFilters;
    document["excludeFiltersArray"] = excludeFilters;
    document["inputTcp"] = inputTcp;
    document["inputTlsPort"] = inputTlsPort;
    document["inputTlsCertificate"] = inputTlsCertificate.toStdString();
    document["inputTlsKey"] = inputTlsKey.toStdString();
    document["inputTlsCA"] = inputTlsCA.toStdString();
    document["inputMaxConnections"] = inputMaxConnections;
}

} // namespace kp
