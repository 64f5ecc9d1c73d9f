#pragma once

#include "core/ConsoleState.h"

#include <nlohmann/json_fwd.hpp>

#include <QColor>
#include <QString>

#include <optional>

namespace kp {

// What the home page shows for one overall status: 0 normal, 1 moderate, 2 severe.
struct HomeVerdict {
    const char* title;     // the verdict text, as written ("potentialy" with one l)
    const char* imageName; // "Normal", "Moderate" or "Severe"
    QColor box;            // outer frame border
    QColor innerBox;       // inner frame border
    QColor bar;            // left end of the status bar gradient
};

// The logic of the home page, apart from its widgets.
namespace home_status {

inline constexpr unsigned kStatusCount = 3;

// The largest level among the severities that have events (a negative level counts as 0). A result
// outside 0..2 (a level no page can set) keeps `previous`.
unsigned eventsStatus(const SeverityCounts& counters, const SeverityLevels& levels, unsigned previous);

const HomeVerdict& verdict(unsigned status);

// "Actions enabled" when the document's "actionsArray" has an element, else "Do not use actions".
QString actionsText(const std::optional<nlohmann::json>& document);
// "Export enabled" when "textInterval" > 0 or "databaseInterval" >= 1, else "Do not use export".
QString exportText(const std::optional<nlohmann::json>& document);
// "Running" or "Stopped".
QString monitorText(bool serverRunning);
// "Linux program <version>".
QString versionText(const QString& version);

} // namespace home_status
} // namespace kp
