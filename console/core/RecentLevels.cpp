/*
 * Counts events into a ring of 60 per-minute slots, chosen by minute modulo 60. Each slot
 * remembers which minute it holds, so a newer minute resets it and an older one is refused.
 * worst() scans all 60 slots and keeps only those whose minute lies in the hour ending at `now`.
 */
#include "core/RecentLevels.h"

#include <algorithm>
#include <charconv>

namespace kp {
namespace {

std::int64_t minuteOf(std::int64_t time) {
    // Rounds down for negative times too: -1 gives minute -1, -60 gives -1, -61 gives -2.
    return time >= 0 ? time / 60 : (time - 59) / 60;
}

std::size_t slotOf(std::int64_t minute) {
    // The second modulo keeps negative minutes in 0..59: minute -1 goes to slot 59.
    return static_cast<std::size_t>(((minute % RecentLevels::kMinutes) + RecentLevels::kMinutes) %
                                    RecentLevels::kMinutes);
}

} // namespace

void RecentLevels::count(std::string_view date, Severity severity, std::int64_t delta) {
    std::int64_t time = 0;
    // from_chars takes the leading digits and ignores any trailing characters; text without a
    // leading number, or out of range, is not counted.
    if (std::from_chars(date.data(), date.data() + date.size(), time).ec != std::errc{}) {
        return;
    }
    count(time, severity, delta);
}

void RecentLevels::count(std::int64_t time, Severity severity, std::int64_t delta) {
    const std::int64_t minute = minuteOf(time);
    Minute& slot = ring_[slotOf(minute)];
    if (minute > slot.minute) {
        // The slot held a minute an hour older or more: it starts afresh.
        slot.minute = minute;
        slot.counts.fill(0);
    } else if (minute < slot.minute) {
        return; // an hour older than an event already counted
    }
    std::int64_t& counted = slot.counts[static_cast<std::size_t>(severity)];
    // Floored at 0, so an extra count-out never leaves a negative count.
    counted = std::max<std::int64_t>(0, counted + delta);
}

std::int64_t RecentLevels::worst(std::int64_t now, const SeverityLevels& levels) const {
    const std::int64_t last = minuteOf(now);
    std::int64_t result = 0;
    for (const Minute& slot : ring_) {
        // Example: now = 7200 gives last = 120, so only slots holding minutes 61 to 120 count.
        if (slot.minute <= last - kMinutes || slot.minute > last) {
            continue;
        }
        for (std::size_t s = 0; s < kSeverityCount; ++s) {
            if (slot.counts[s] > 0) {
                result = std::max(result, std::clamp<std::int64_t>(levels[s], 0, 2));
            }
        }
    }
    return result;
}

} // namespace kp
