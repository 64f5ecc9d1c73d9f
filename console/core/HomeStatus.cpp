/*
 * Works out the home page's overall status from the severity counters and levels. Gives the
 * verdict text, image and colours for that status, plus the one-line texts for actions, export,
 * monitor and version. The verdict table is indexed by status: 0 normal, 1 moderate, 2 severe.
 */
#include "core/HomeStatus.h"

#include "Settings.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>

namespace kp::home_status {
namespace {

QColor rgb(double r, double g, double b) {
    return QColor::fromRgbF(float(r), float(g), float(b));
}

const std::array<HomeVerdict, kStatusCount>& verdicts() {
    static const std::array<HomeVerdict, kStatusCount> table{{
        {"No unwanted or harmful events detected.", "Normal", rgb(0.57, 0.89, 0.46), rgb(0.78, 0.95, 0.73),
         rgb(0.70, 0.92, 0.70)},
        {"Review potentialy unwanted events.", "Moderate", rgb(0.99, 0.89, 0.67), rgb(0.99, 0.94, 0.83),
         rgb(0.99, 0.93, 0.41)},
        {"Review harmful or potentialy unwanted events.", "Severe", rgb(0.98, 0.73, 0.76),
         rgb(0.98, 0.84, 0.83), rgb(0.96, 0.62, 0.60)},
    }};
    return table;
}

} // namespace

unsigned eventsStatus(const SeverityCounts& counters, const SeverityLevels& levels, unsigned previous) {
    // Starting at 0 makes a negative level count as 0, and gives 0 when no severity has events.
    std::int64_t status = 0;
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        if (counters[i] > 0) {
            status = std::max(status, levels[i]);
        }
    }
    // Example: events only in a severity of level 1 give 1; a level of 3 gives 3, which is out of
    // range, so previous is kept.
    return status < static_cast<std::int64_t>(kStatusCount) ? static_cast<unsigned>(status) : previous;
}

const HomeVerdict& verdict(unsigned status) {
    // Statuses above 2 read as severe.
    return verdicts().at(std::min(status, kStatusCount - 1));
}

QString actionsText(const std::optional<nlohmann::json>& document) {
    // Without a document, or with an empty or non-array actionsArray, actions read as off.
    if (document) {
        auto it = document->find("actionsArray");
        if (it != document->end() && it->is_array() && !it->empty()) {
            return QStringLiteral("Actions enabled");
        }
    }
    return QStringLiteral("Do not use actions");
}

QString exportText(const std::optional<nlohmann::json>& document) {
    if (document && (json_read::integer(*document, "textInterval") > 0 ||
                     json_read::integer(*document, "databaseInterval") >= 1)) {
        return QStringLiteral("Export enabled");
    }
    return QStringLiteral("Do not use export");
}

QString monitorText(bool serverRunning) {
    return serverRunning ? QStringLiteral("Running") : QStringLiteral("Stopped");
}

QString versionText(const QString& version) {
    return QStringLiteral("Linux program %1").arg(version);
}

} // namespace kp::home_status
