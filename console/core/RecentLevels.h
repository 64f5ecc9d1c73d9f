#pragma once

#include "Severity.h"
#include "core/SeverityCounts.h"

#include <array>
#include <cstdint>
#include <string_view>

namespace kp {

// The worst level (0 normal, 1 moderate, 2 severe) among the events of the last hour: what the
// tray icon shows. Kept from the console's batches as counts per minute and severity in a ring of
// an hour's minutes, so a question never scans the rows and the size never grows; counted by
// severity, so a change of the levels applies at once. Owned by the ConsoleState; main thread.
class RecentLevels {
public:
    static constexpr std::int64_t kMinutes = 60;

    // Counts an event of `date` (the stored seconds text) in (delta 1) or out (delta -1). An event
    // older than the minutes kept is not counted.
    void count(std::string_view date, Severity severity, std::int64_t delta);
    void count(std::int64_t time, Severity severity, std::int64_t delta);

    // The worst level under `levels` among the events of the hour up to `now` (the minute of
    // `now` and the 59 before it); 0 when there were none.
    [[nodiscard]] std::int64_t worst(std::int64_t now, const SeverityLevels& levels) const;

private:
    struct Minute {
        std::int64_t minute = -1; // which minute the counts are of
        std::array<std::int64_t, kSeverityCount> counts{};
    };
    std::array<Minute, kMinutes> ring_{};
};

} // namespace kp
