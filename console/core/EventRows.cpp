#include "core/EventRows.h"

#include <iterator>

namespace kp {

void EventRows::appendBottom(EventRows&& older) {
    if (rows_.empty()) {
        rows_.swap(older.rows_);
    } else {
        rows_.insert(rows_.end(), std::make_move_iterator(older.rows_.begin()),
                     std::make_move_iterator(older.rows_.end()));
    }
    older.rows_.clear();
}

std::optional<std::size_t> EventRows::find(const EventRow& row) const {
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

void EventRows::eraseRange(RowRange range) {
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(range.first),
                rows_.begin() + static_cast<std::ptrdiff_t>(range.last + 1));
}

void EventRows::eraseRanges(const std::vector<RowRange>& ranges) {
    if (ranges.empty()) {
        return;
    }
    std::size_t out = ranges.front().first;
    for (std::size_t k = 0; k < ranges.size(); ++k) {
        const std::size_t keptEnd = k + 1 < ranges.size() ? ranges[k + 1].first : rows_.size();
        for (std::size_t in = ranges[k].last + 1; in < keptEnd; ++in, ++out) {
            rows_[out] = std::move(rows_[in]);
        }
    }
    rows_.erase(rows_.begin() + static_cast<std::ptrdiff_t>(out), rows_.end());
}

} // namespace kp
