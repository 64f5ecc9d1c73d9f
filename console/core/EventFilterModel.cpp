#include "core/EventFilterModel.h"

#include "core/EventTableModel.h"

#include <QElapsedTimer>
#include <QTimer>
#include <algorithm>

namespace kp {
namespace {

// Rows tested between two looks at the clock: a fraction of a millisecond.
constexpr std::size_t kRowsPerStep = 4096;

} // namespace

EventFilterModel::EventFilterModel(EventTableModel& source, QObject* parent)
    : QAbstractTableModel(parent), source_(source), nextSlice_(new QTimer(this)) {
    nextSlice_->setSingleShot(true);
    nextSlice_->setInterval(0);
    connect(nextSlice_, &QTimer::timeout, this, &EventFilterModel::scanSlice);
    connect(&source_, &EventTableModel::rowsAboutToBeErased, this, &EventFilterModel::rowsAboutToBeErased);
    connect(&source_, &EventTableModel::rowsErased, this, &EventFilterModel::rowsErased);
    connect(&source_, &EventTableModel::rowsAddedOnTop, this, &EventFilterModel::rowsAddedOnTop);
    connect(&source_, &EventTableModel::rowsAddedBelow, this, &EventFilterModel::rowsAddedBelow);
    connect(&source_, &EventTableModel::dataChanged, this, [this] {
        if (shown_ > 0) {
            Q_EMIT dataChanged(index(0, 0), index(shown_ - 1, EventTableModel::ColumnCount - 1));
        }
    });
    index_.setMatcher(EventMatcher(query_, {}), source_.rows());
    scanClock_.start();
    scanSlice();
}

void EventFilterModel::setQuery(const EventQuery& query, const SeverityLevels& levels) {
    query_ = query;
    beginResetModel();
    index_.setMatcher(EventMatcher(query, levels), source_.rows());
    shown_ = static_cast<int>(index_.rows().size());
    endResetModel();
    scanClock_.start();
    scanSlice();
}

bool EventFilterModel::scanning() const {
    return !index_.done(source_.rows());
}

void EventFilterModel::finishScan() {
    nextSlice_->stop();
    index_.scan(source_.rows(), source_.rows().size());
    publishFound(index_.rows().size() - static_cast<std::size_t>(shown_));
    Q_EMIT shownChanged();
}

void EventFilterModel::scanSlice() {
    QElapsedTimer clock;
    clock.start();
    while (scanning() && clock.elapsed() < kSliceBudget.count()) {
        index_.scan(source_.rows(), kRowsPerStep);
    }
    // Matches are listed when the scan ends, in one insertion: a view pays for each announced
    // insertion at a million rows. A long scan lists what it has found every so often.
    const bool done = !scanning();
    if (done || scanClock_.elapsed() >= kListEvery.count()) {
        publishFound(index_.rows().size() - static_cast<std::size_t>(shown_));
        scanClock_.restart();
    }
    if (!done) {
        nextSlice_->start();
    }
    Q_EMIT shownChanged();
}

void EventFilterModel::publishFound(std::size_t found) {
    if (found == 0) {
        return;
    }
    beginInsertRows(QModelIndex(), shown_, shown_ + static_cast<int>(found) - 1);
    shown_ += static_cast<int>(found);
    endInsertRows();
}

// A removal is announced before the source's rows go, so that a view reads the rows it leaves
// as they were until the end of the announcement.
void EventFilterModel::rowsAboutToBeErased(const std::vector<RowRange>& ranges) {
    erasing_ = index_.erasedPositions(ranges);
    // Matches a running scan has not listed yet leave unannounced.
    erasing_.erase(std::lower_bound(erasing_.begin(), erasing_.end(), static_cast<std::size_t>(shown_)),
                   erasing_.end());
    // As the source does: a view updates its rows per announced range.
    erasingAsReset_ = EventRows::rangesOf(erasing_).size() > 1;
    if (erasingAsReset_) {
        beginResetModel();
    } else if (!erasing_.empty()) {
        beginRemoveRows(QModelIndex(), static_cast<int>(erasing_.front()), static_cast<int>(erasing_.back()));
    }
}

void EventFilterModel::rowsErased(const std::vector<RowRange>& ranges) {
    index_.erase(ranges);
    shown_ -= static_cast<int>(erasing_.size());
    if (erasingAsReset_) {
        endResetModel();
    } else if (!erasing_.empty()) {
        endRemoveRows();
    }
    erasing_.clear();
    erasingAsReset_ = false;
    Q_EMIT shownChanged();
}

void EventFilterModel::rowsAddedOnTop(std::size_t count) {
    const std::vector<std::size_t> found = index_.topMatches(source_.rows(), count);
    // The rows shown are the same events, a few source rows further down.
    index_.moveDown(count);
    if (!found.empty()) {
        beginInsertRows(QModelIndex(), 0, static_cast<int>(found.size()) - 1);
        index_.insertTop(found);
        shown_ += static_cast<int>(found.size());
        endInsertRows();
    }
    Q_EMIT shownChanged();
}

void EventFilterModel::rowsAddedBelow() {
    if (!nextSlice_->isActive()) {
        scanClock_.start();
        scanSlice();
    }
}

std::size_t EventFilterModel::total() const {
    return source_.rows().size();
}

std::size_t EventFilterModel::sourceRow(int row) const {
    return index_.rows().at(static_cast<std::size_t>(row));
}

std::vector<RowRange> EventFilterModel::sourceRanges(const std::vector<RowRange>& ranges) const {
    std::vector<std::size_t> rows;
    for (const RowRange& range : ranges) {
        for (std::size_t row = range.first; row <= range.last && row < index_.rows().size(); ++row) {
            rows.push_back(index_.rows()[row]);
        }
    }
    return EventRows::rangesOf(rows);
}

int EventFilterModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : shown_;
}

int EventFilterModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : EventTableModel::ColumnCount;
}

QVariant EventFilterModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= shown_ ||
        static_cast<std::size_t>(index.row()) >= index_.rows().size()) {
        return {};
    }
    const std::size_t row = index_.rows()[static_cast<std::size_t>(index.row())];
    if (row >= source_.rows().size()) {
        return {};
    }
    return source_.data(source_.index(static_cast<int>(row), index.column()), role);
}

QVariant EventFilterModel::headerData(int section, Qt::Orientation orientation, int role) const {
    return source_.headerData(section, orientation, role);
}

} // namespace kp
