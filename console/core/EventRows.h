#pragma once

#include "core/EventRow.h"

#include <cstddef>
#include <deque>
#include <optional>
#include <vector>

namespace kp {

// Rows first..last of the list, both included.
struct RowRange {
    std::size_t first;
    std::size_t last;
    bool operator==(const RowRange&) const = default;
};

// One change of a batch for the rows: `row` comes in at the top, or a row equal to it goes.
struct RowChange {
    enum class Kind : bool { Add, Remove };
    Kind kind;
    EventRow row;
};

// What a batch of changes does to the rows, worked out before any row moves, so that a table model
// can announce it in one go.
struct RowBatch {
    std::vector<std::size_t> removed; // present rows that go, ascending
    std::vector<EventRow> added;      // rows that come in at the top, in arrival order (last on top)
};

// The events the console lists, newest first: index 0 is the top of the list. Rows enter at the
// top as events arrive and at the bottom when older events finish loading; both ends are O(1), and
// random access stays O(1) for a table model over a million rows. Main thread only.
class EventRows {
public:
    [[nodiscard]] std::size_t size() const { return rows_.size(); }
    [[nodiscard]] bool empty() const { return rows_.empty(); }
    [[nodiscard]] const EventRow& at(std::size_t index) const { return rows_.at(index); }
    [[nodiscard]] const EventRow& operator[](std::size_t index) const { return rows_[index]; }

    void pushTop(EventRow row) { rows_.push_front(std::move(row)); }
    void pushBottom(EventRow row) { rows_.push_back(std::move(row)); }
    // Moves all of `older` below the present rows, keeping its order.
    void appendBottom(EventRows&& older);

    // The index of a row equal to `row`. Equal rows cannot be told apart, so the search starts at
    // the bottom, where the oldest events (those the age-based removal takes) are.
    [[nodiscard]] std::optional<std::size_t> find(const EventRow& row) const;
    void erase(std::size_t index);
    void eraseRange(RowRange range);
    // Erases all of `ranges` (ascending, disjoint, in bounds) in one pass over the rows below the first.
    void eraseRanges(const std::vector<RowRange>& ranges);
    void clear() { rows_.clear(); }

    // Works out `changes` in order as if applied one by one: an addition puts its row on top; a
    // removal takes the lowest row equal to its own, among the present rows and those added before
    // it in the batch, or nothing when there is none. One pass from the bottom (where the oldest
    // events are) that ends once every removal has found its row; a row passed costs a date
    // comparison, and a hash lookup when its date is among the removals' dates. So a batch costs
    // about what its rows do, not rows times the list.
    [[nodiscard]] RowBatch plan(std::vector<RowChange> changes) const;
    // The ascending, disjoint ranges that `ascending` (row indices, ascending) makes up.
    [[nodiscard]] static std::vector<RowRange> rangesOf(const std::vector<std::size_t>& ascending);
    // Puts `added` on top, in order: the last one becomes row 0.
    void pushTop(std::vector<EventRow>&& added);

    [[nodiscard]] auto begin() const { return rows_.begin(); }
    [[nodiscard]] auto end() const { return rows_.end(); }

private:
    std::deque<EventRow> rows_;
};

} // namespace kp
