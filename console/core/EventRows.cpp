#include "core/EventRows.h"

#include <algorithm>
#include <iterator>
#include <string_view>
#include <unordered_map>

namespace kp {
namespace {

// A row named by a removal of the batch, with its hash taken once.
struct RowKey {
    const EventRow* row;
    std::size_t hash;
    explicit RowKey(const EventRow& r) : row(&r), hash(r.hash()) {}
};

struct RowKeyHash {
    std::size_t operator()(const RowKey& key) const { return key.hash; }
};

struct RowKeyEqual {
    bool operator()(const RowKey& a, const RowKey& b) const { return a.hash == b.hash && *a.row == *b.row; }
};

// What the batch's removals of one row find: present rows, then rows added earlier in the batch.
struct Wanted {
    std::size_t removals = 0;
    std::vector<std::size_t> present; // lowest first, at most `removals`
    std::size_t presentTaken = 0;
    std::vector<std::size_t> added; // indices into RowBatch::added, in arrival order
    std::size_t addedTaken = 0;
};

using WantedRows = std::unordered_map<RowKey, Wanted, RowKeyHash, RowKeyEqual>;

// A total order on date texts (shorter first, so decimal seconds sort by value). Only used to skip
// rows whose date lies outside the dates the removals name, without hashing them: the removal
// pass takes the oldest events, so their dates are close together.
bool dateBefore(std::string_view a, std::string_view b) {
    return a.size() < b.size() || (a.size() == b.size() && a < b);
}

} // namespace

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

namespace {

// The rows the batch's removals name, and the range of their dates.
struct Removals {
    WantedRows wanted;
    std::string_view earliest;
    std::string_view latest;
};

Removals removalsOf(const std::vector<RowChange>& changes) {
    Removals removals;
    for (const RowChange& change : changes) {
        if (change.kind != RowChange::Kind::Remove) {
            continue;
        }
        const std::string_view date = change.row.date();
        if (removals.wanted.empty() || dateBefore(date, removals.earliest)) {
            removals.earliest = date;
        }
        if (removals.wanted.empty() || dateBefore(removals.latest, date)) {
            removals.latest = date;
        }
        ++removals.wanted[RowKey(change.row)].removals;
    }
    return removals;
}

// Finds, from the bottom, the present rows each removal may take; stops once all are found.
void findPresent(const EventRows& rows, Removals& removals) {
    std::size_t unfilled = removals.wanted.size();
    for (std::size_t i = rows.size(); i > 0 && unfilled > 0; --i) {
        const std::string_view date = rows[i - 1].date();
        if (dateBefore(date, removals.earliest) || dateBefore(removals.latest, date)) {
            continue;
        }
        const auto found = removals.wanted.find(RowKey(rows[i - 1]));
        if (found != removals.wanted.end() && found->second.present.size() < found->second.removals) {
            found->second.present.push_back(i - 1);
            unfilled -= found->second.present.size() == found->second.removals ? 1 : 0;
        }
    }
}

} // namespace

RowBatch EventRows::plan(std::vector<RowChange> changes) const {
    Removals removals = removalsOf(changes);
    WantedRows& wanted = removals.wanted;
    findPresent(*this, removals);

    RowBatch batch;
    std::vector<bool> cancelled; // by index into batch.added
    for (RowChange& change : changes) {
        if (change.kind == RowChange::Kind::Add) {
            if (!wanted.empty()) {
                if (const auto found = wanted.find(RowKey(change.row)); found != wanted.end()) {
                    found->second.added.push_back(batch.added.size());
                }
            }
            batch.added.push_back(std::move(change.row));
            cancelled.push_back(false);
            continue;
        }
        Wanted& w = wanted.find(RowKey(change.row))->second;
        if (w.presentTaken < w.present.size()) {
            batch.removed.push_back(w.present[w.presentTaken++]);
        } else if (w.addedTaken < w.added.size()) {
            cancelled[w.added[w.addedTaken++]] = true;
        }
    }
    std::sort(batch.removed.begin(), batch.removed.end());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < batch.added.size(); ++i) {
        if (!cancelled[i]) {
            batch.added[kept++] = std::move(batch.added[i]);
        }
    }
    batch.added.resize(kept);
    return batch;
}

std::vector<RowRange> EventRows::rangesOf(const std::vector<std::size_t>& ascending) {
    std::vector<RowRange> ranges;
    for (const std::size_t row : ascending) {
        if (!ranges.empty() && ranges.back().last + 1 == row) {
            ranges.back().last = row;
        } else {
            ranges.push_back({row, row});
        }
    }
    return ranges;
}

void EventRows::pushTop(std::vector<EventRow>&& added) {
    for (EventRow& row : added) {
        rows_.push_front(std::move(row));
    }
    added.clear();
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
