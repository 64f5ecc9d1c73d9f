/*
 * Operations on the row list: appending an older list at the bottom, finding a row and erasing by
 * index.
 */
#include "EventRows.h"

#include <iterator>

namespace kp {

void EventRows::appendBottom(EventRows&& older) {
    if (rows_.empty()) {
        // An empty list takes the other's buffer outright instead of moving the rows one by one.
        rows_.swap(older.rows_);
    } else {
        rows_.insert(rows_.end(), std::make_move_iterator(older.rows_.begin()),
                     std::make_move_iterator(older.rows_.end()));
    }
    older.rows_.clear();
}

std::optional<std::size_t> EventRows::find(const EventRow& row) const {
    // Scans from the end, so among equal rows the highest index is returned.
    for (std::size_t i = rows_.size(); i > 0; --i) {
        if (rows_[i - 1] == row) {
            return i - 1;
        }
    }
    return std::nullopt;
}

void EventRows::erase(std::size_t index) {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(index));
}

} // namespace kp
