#pragma once

#include "Severity.h"
#include "core/SeverityCounts.h"

#include <array>
#include <cstdint>
#include <map>
#include <string_view>
#include <vector>

namespace kp {

// The stored events counted per local hour and per local day, by severity: what the home page's
// chart draws. Kept up to date from the console's batches (an event in, an event out), so the
// chart never reads the rows. Hours and days are those of the local time zone when the event is
// counted: a day of a daylight-saving change has 23 or 25 hours, each its own bucket. Owned by the
// ConsoleState; main thread.
class EventTimeline {
public:
    // One hour or one day: where it starts (seconds since the epoch) and its events by level.
    struct Bucket {
        std::int64_t start = 0;
        std::array<std::int64_t, 3> levels{}; // normal, moderate, severe
        bool operator==(const Bucket&) const = default;
        [[nodiscard]] std::int64_t total() const { return levels[0] + levels[1] + levels[2]; }
    };

    // Counts an event of `date` (the stored seconds text) in (delta 1) or out (delta -1).
    void count(std::string_view date, Severity severity, std::int64_t delta);
    void clear();

    // The `hours` local hours up to the one that holds `now`, oldest first.
    [[nodiscard]] std::vector<Bucket> lastHours(std::int64_t now, int hours,
                                                const SeverityLevels& levels) const;
    // The `days` local days up to the one that holds `now`, oldest first.
    [[nodiscard]] std::vector<Bucket> lastDays(std::int64_t now, int days,
                                               const SeverityLevels& levels) const;

    // Where the local hour and the local day that hold `t` start.
    [[nodiscard]] static std::int64_t hourStart(std::int64_t t);
    [[nodiscard]] static std::int64_t dayStart(std::int64_t t);

private:
    using Counts = std::array<std::int64_t, kSeverityCount>;
    [[nodiscard]] static Bucket bucketOf(std::int64_t start, const Counts* counts,
                                         const SeverityLevels& levels);

    std::map<std::int64_t, Counts> hours_; // by start
    std::map<std::int64_t, Counts> days_;  // by start
    // Events come in runs within an hour: the last hour and day found, to skip the time zone lookup.
    std::int64_t cachedHour_ = 1;
    std::int64_t cachedHourEnd_ = 0;
    std::int64_t cachedDay_ = 1;
    std::int64_t cachedDayEnd_ = 0;
};

} // namespace kp
