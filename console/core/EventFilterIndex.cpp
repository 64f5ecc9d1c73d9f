/*
 * Keeps the ascending row numbers of the rows that a matcher takes, filled in bounded scan steps.
 * Rows still to test are held two ways: candidates_, the earlier matcher's rows to test again, and
 * every row from tailFrom_ on, which was never tested. Removals and insertions at the top renumber
 * all three, so they keep naming the same events. RemovedBelow walks the removed ranges alongside
 * ascending row numbers to work out each row's shift in one pass.
 */
#include "core/EventFilterIndex.h"

#include <algorithm>
#include <numeric>

namespace kp {
namespace {

// The number of rows of `ranges` below `row` (ranges ascending, `row` not in one).
class RemovedBelow {
public:
    explicit RemovedBelow(const std::vector<RowRange>& ranges) : ranges_(ranges) {}

    // Rows are asked for in ascending order. No value when `row` itself was removed.
    std::optional<std::size_t> shift(std::size_t row) {
        // Example: with ranges {2,3} and {7,7}, shift(5) passes the first range (below_ becomes 2)
        // and stops at {7,7}, so row 5 becomes 3. A later shift(7) lands inside {7,7} and gets no
        // value.
        while (next_ < ranges_.size() && ranges_[next_].last < row) {
            below_ += ranges_[next_].last - ranges_[next_].first + 1;
            ++next_;
        }
        if (next_ < ranges_.size() && ranges_[next_].first <= row) {
            return std::nullopt;
        }
        return below_;
    }

private:
    const std::vector<RowRange>& ranges_;
    std::size_t next_ = 0;
    std::size_t below_ = 0;
};

} // namespace

void EventFilterIndex::setMatcher(const EventMatcher& matcher, const EventRows& rows) {
    // Computed against the old matcher, before it is replaced.
    const bool narrowing = matcher_.covers(matcher);
    matcher_ = matcher;
    // A matcher that takes every row lists them all at once, and tailFrom_ at the end marks the
    // scan done.
    if (matcher_.matchesAll()) {
        matches_.resize(rows.size());
        std::iota(matches_.begin(), matches_.end(), std::size_t{0});
        candidates_.clear();
        tailFrom_ = rows.size();
        return;
    }
    if (narrowing) {
        // The rows the last matcher took, and those it had still to test.
        matches_.insert(matches_.end(), candidates_.begin(), candidates_.end());
        candidates_.swap(matches_);
    } else {
        // Not narrowing: every row is tested again from row 0.
        candidates_.clear();
        tailFrom_ = 0;
    }
    matches_.clear();
}

std::size_t EventFilterIndex::scan(const EventRows& rows, std::size_t limit) {
    const std::size_t before = matches_.size();
    std::size_t tested = 0;
    std::size_t used = 0;
    // Candidates come first, then the tail, sharing one limit: with limit 4096 and 1000 candidates
    // left, those 1000 and 3096 tail rows are tested.
    for (; used < candidates_.size() && tested < limit; ++used, ++tested) {
        if (matcher_.matches(rows[candidates_[used]])) {
            matches_.push_back(candidates_[used]);
        }
    }
    // The tested candidates are taken off the front at once, not one by one.
    candidates_.erase(candidates_.begin(), candidates_.begin() + static_cast<std::ptrdiff_t>(used));
    for (; tailFrom_ < rows.size() && tested < limit; ++tailFrom_, ++tested) {
        if (matcher_.matches(rows[tailFrom_])) {
            matches_.push_back(tailFrom_);
        }
    }
    return matches_.size() - before;
}

std::vector<std::size_t> EventFilterIndex::erasedPositions(const std::vector<RowRange>& ranges) const {
    std::vector<std::size_t> gone;
    RemovedBelow removed(ranges);
    for (std::size_t i = 0; i < matches_.size(); ++i) {
        // One RemovedBelow serves the whole pass because matches_ is ascending; a position with no
        // shift is a removed row.
        if (!removed.shift(matches_[i])) {
            gone.push_back(i);
        }
    }
    return gone;
}

void EventFilterIndex::erase(const std::vector<RowRange>& ranges) {
    if (ranges.empty()) {
        return;
    }
    // Each list gets its own RemovedBelow, since it only walks forward. The rows kept are shifted
    // up and compacted in place.
    for (std::vector<std::size_t>* rows : {&matches_, &candidates_}) {
        RemovedBelow removed(ranges);
        std::size_t kept = 0;
        for (const std::size_t row : *rows) {
            if (const auto shift = removed.shift(row)) {
                (*rows)[kept++] = row - *shift;
            }
        }
        rows->resize(kept);
    }
    // Rows from tailFrom_ on are not listed, so only the tail's start moves, by the removed rows
    // below it. Example: range {8,12} with tailFrom_ 10 counts min(13,10) - 8 = 2, and tailFrom_
    // becomes 8.
    std::size_t belowTail = 0;
    for (const RowRange& range : ranges) {
        if (range.first < tailFrom_) {
            belowTail += std::min(range.last + 1, tailFrom_) - range.first;
        }
    }
    tailFrom_ -= belowTail;
}

std::vector<std::size_t> EventFilterIndex::topMatches(const EventRows& rows, std::size_t count) const {
    std::vector<std::size_t> found;
    // Only reads; it must run before moveDown, while rows 0 to count-1 are the new rows and no
    // listed row points at them.
    for (std::size_t row = 0; row < count && row < rows.size(); ++row) {
        if (matcher_.matches(rows[row])) {
            found.push_back(row);
        }
    }
    return found;
}

void EventFilterIndex::moveDown(std::size_t count) {
    for (std::size_t& row : matches_) {
        row += count;
    }
    for (std::size_t& row : candidates_) {
        row += count;
    }
    tailFrom_ += count;
}

void EventFilterIndex::insertTop(const std::vector<std::size_t>& matches) {
    matches_.insert(matches_.begin(), matches.begin(), matches.end());
}

std::size_t EventFilterIndex::addTop(const EventRows& rows, std::size_t count) {
    const std::vector<std::size_t> found = topMatches(rows, count);
    // moveDown comes before insertTop, so the new top matches are not shifted along with the old
    // rows.
    moveDown(count);
    insertTop(found);
    return found.size();
}

} // namespace kp
