#pragma once

#include "core/EventQuery.h"
#include "core/EventRows.h"

#include <cstddef>
#include <vector>

namespace kp {

// The rows of an EventRows that a matcher takes, as ascending row numbers: what the events page
// lists while the user searches. Built in steps (scan) so that a million rows never hold the main
// thread for long, and kept in step with the rows between steps: new rows on top are tested at
// once, removed rows leave, and rows not yet scanned move with the rest. When the new matcher
// narrows the last one, only the rows that one took are tested again. Main thread, beside the
// rows it indexes.
class EventFilterIndex {
public:
    // Starts over with `matcher` over `rows`: the index is empty until scanned, except that a
    // matcher that takes every row takes them at once.
    void setMatcher(const EventMatcher& matcher, const EventRows& rows);
    [[nodiscard]] const EventMatcher& matcher() const { return matcher_; }

    // Tests up to `limit` rows not yet tested, in list order; returns how many matched (they are
    // now at the end of rows()).
    std::size_t scan(const EventRows& rows, std::size_t limit);
    // Every row has been tested.
    [[nodiscard]] bool done(const EventRows& rows) const {
        return candidates_.empty() && tailFrom_ >= rows.size();
    }

    // The positions in rows() (ascending) that erasing the rows of `ranges` (ascending, disjoint)
    // takes out: for announcing the removal before it happens.
    [[nodiscard]] std::vector<std::size_t> erasedPositions(const std::vector<RowRange>& ranges) const;
    // The rows of `ranges` are gone from the rows: they leave, and the rows below move up.
    void erase(const std::vector<RowRange>& ranges);

    // `count` new rows came in at the top of `rows`, in two steps so that the insertion can be
    // announced between them: the rows held move down (they are still the same events), then
    // those of the new rows that match (topMatches) go in first.
    [[nodiscard]] std::vector<std::size_t> topMatches(const EventRows& rows, std::size_t count) const;
    void moveDown(std::size_t count);
    void insertTop(const std::vector<std::size_t>& matches);
    // Both steps at once; returns how many of the new rows matched.
    std::size_t addTop(const EventRows& rows, std::size_t count);

    [[nodiscard]] const std::vector<std::size_t>& rows() const { return matches_; }

private:
    EventMatcher matcher_;
    std::vector<std::size_t> matches_;    // found so far
    std::vector<std::size_t> candidates_; // to test, ascending, all above tailFrom_
    std::size_t tailFrom_ = 0;            // rows from here on are still to test
};

} // namespace kp
