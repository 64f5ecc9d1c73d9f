#pragma once

#include "Severity.h"
#include "core/EventRow.h"
#include "core/SeverityCounts.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace kp {

// What the events page's search asks for: a text found in the host, the priority or the message
// (any case), the severity levels shown, and the earliest date shown. The default asks for every
// event.
struct EventQuery {
    QString text;
    std::array<bool, 3> levels{true, true, true}; // normal, moderate, severe
    std::optional<std::int64_t> since;            // seconds since the epoch; none: any date

    bool operator==(const EventQuery&) const = default;
};

// An EventQuery made ready for a million rows: the text folded once and the severities the levels
// show. Letters of the ASCII range match in any case at the speed of the C library's byte search;
// a text with other letters is compared through Qt's case folding, more slowly.
// A value; any thread.
class EventMatcher {
public:
    EventMatcher() : EventMatcher(EventQuery{}, SeverityLevels{}) {}
    // `levels` maps each severity to the level its toggle stands for.
    EventMatcher(const EventQuery& query, const SeverityLevels& levels);

    [[nodiscard]] bool matches(const EventRow& row) const;
    // Every row that `narrower` matches, this matcher matches too: so only this one's matches need
    // testing when the user narrows the search (types one more letter, turns a level off).
    [[nodiscard]] bool covers(const EventMatcher& narrower) const;
    [[nodiscard]] bool matchesAll() const;

private:
    [[nodiscard]] bool contains(std::string_view text) const;

    std::string folded_; // the text, ASCII letters in lower case
    bool ascii_ = true;
    char first_ = 0; // the first byte of the text in upper case
    QString text_;
    std::array<bool, kSeverityCount> severities_{};
    std::optional<std::int64_t> since_;
};

} // namespace kp
