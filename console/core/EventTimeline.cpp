/*
 * Counts events into local-hour and local-day buckets keyed by start time, and reads them back as
 * runs ending at a given instant. count() caches the last hour's and day's bounds so that events
 * in one hour skip the time zone lookups. lastHours() and lastDays() fold each severity into its
 * level through bucketOf().
 */
#include "core/EventTimeline.h"

#include <algorithm>
#include <charconv>
#include <ctime>

namespace kp {
namespace {

// Remainder in 0..b-1 for positive b, unlike %, which keeps the sign of a: floorMod(-1, 3600) is
// 3599.
std::int64_t floorMod(std::int64_t a, std::int64_t b) {
    const std::int64_t r = a % b;
    return r < 0 ? r + b : r;
}

} // namespace

std::int64_t EventTimeline::hourStart(std::int64_t t) {
    const auto seconds = static_cast<std::time_t>(t);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    // The offset of the instant itself, so that a zone half an hour off still has whole local hours.
    return t - floorMod(t + local.tm_gmtoff, 3600);
}

std::int64_t EventTimeline::dayStart(std::int64_t t) {
    const auto seconds = static_cast<std::time_t>(t);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    local.tm_hour = 0;
    local.tm_min = 0;
    local.tm_sec = 0;
    // Lets mktime decide whether daylight saving holds at midnight, which may differ from what
    // holds at t.
    local.tm_isdst = -1;
    return static_cast<std::int64_t>(std::mktime(&local));
}

void EventTimeline::count(std::string_view date, Severity severity, std::int64_t delta) {
    std::int64_t t = 0;
    // If the text has no leading digits, from_chars leaves t at 0.
    std::from_chars(date.data(), date.data() + date.size(), t);
    // The initial bounds (1, 0) are an empty range, so the first call always looks up.
    if (t < cachedHour_ || t >= cachedHourEnd_) {
        cachedHour_ = hourStart(t);
        // An hour normally ends 3600 s after its start; if the hour holding cachedHour_ + 5400
        // starts elsewhere, the cache covers only one second.
        cachedHourEnd_ =
            hourStart(cachedHour_ + 3600 + 1800) == cachedHour_ + 3600 ? cachedHour_ + 3600 : cachedHour_ + 1;
    }
    if (t < cachedDay_ || t >= cachedDayEnd_) {
        cachedDay_ = dayStart(t);
        // 36 hours past midnight lands in the next day even on a 23 or 25 hour day, so this is
        // where the next day starts.
        cachedDayEnd_ = dayStart(cachedDay_ + 36 * 3600);
    }
    const auto s = static_cast<std::size_t>(severity);
    hours_[cachedHour_][s] += delta;
    days_[cachedDay_][s] += delta;
}

void EventTimeline::clear() {
    hours_.clear();
    days_.clear();
    cachedHourEnd_ = cachedDayEnd_ = 0;
    cachedHour_ = cachedDay_ = 1;
}

EventTimeline::Bucket EventTimeline::bucketOf(std::int64_t start, const Counts* counts,
                                              const SeverityLevels& levels) {
    Bucket bucket{start, {}};
    if (counts != nullptr) {
        for (std::size_t s = 0; s < kSeverityCount; ++s) {
            // Levels clamp to 0..2; with level 2 for severity 0, that severity's count adds to
            // bucket.levels[2].
            const std::int64_t level = levels[s] < 0 ? 0 : levels[s] > 2 ? 2 : levels[s];
            bucket.levels[static_cast<std::size_t>(level)] += (*counts)[s];
        }
    }
    return bucket;
}

std::vector<EventTimeline::Bucket> EventTimeline::lastHours(std::int64_t now, int hours,
                                                            const SeverityLevels& levels) const {
    std::vector<Bucket> buckets(static_cast<std::size_t>(std::max(hours, 0)));
    std::int64_t start = hourStart(now);
    for (auto it = buckets.rbegin(); it != buckets.rend(); ++it) {
        const auto found = hours_.find(start);
        *it = bucketOf(start, found != hours_.end() ? &found->second : nullptr, levels);
        // start - 1 lies in the previous hour, so this steps back one local hour; an hour with no
        // counts gives a zero bucket.
        start = hourStart(start - 1);
    }
    return buckets;
}

std::vector<EventTimeline::Bucket> EventTimeline::lastDays(std::int64_t now, int days,
                                                           const SeverityLevels& levels) const {
    std::vector<Bucket> buckets(static_cast<std::size_t>(std::max(days, 0)));
    std::int64_t start = dayStart(now);
    for (auto it = buckets.rbegin(); it != buckets.rend(); ++it) {
        const auto found = days_.find(start);
        *it = bucketOf(start, found != days_.end() ? &found->second : nullptr, levels);
        start = dayStart(start - 1);
    }
    return buckets;
}

} // namespace kp
