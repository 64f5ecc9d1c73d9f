/*
 * Table model over EventRows that announces each change to its rows through Qt's begin/end calls
 * and its own signals, which the filter model follows. apply() carries out a planned batch,
 * removals first and then additions on top; appendBottom() adds older rows below, and eraseRows()
 * frames its removal with rowsAboutToBeErased and rowsErased. data() renders cells with the date
 * format and levels that refresh() loads, and loads the icons on first use.
 */
#include "core/EventTableModel.h"

#include "core/ConsoleState.h"
#include "core/SeverityImages.h"

namespace kp {
namespace {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Qt counts rows as int.
int rowNumber(std::size_t index) {
    return static_cast<int>(index);
}

} // namespace

// The state is not read here: the model is built as part of it. Its first refresh() sets the
// pattern and the levels.
EventTableModel::EventTableModel(const ConsoleState& state, QObject* parent)
    : QAbstractTableModel(parent), state_(state) {}

void EventTableModel::apply(RowBatch&& batch) {
    // Removals go first because batch.removed holds indices into the rows as they stood before the
    // additions; adding first would shift each index by the number added.
    if (!batch.removed.empty()) {
        eraseRows(EventRows::rangesOf(batch.removed));
    }
    if (!batch.added.empty()) {
        // Added rows take rows 0..count−1: three additions become rows 0, 1 and 2.
        beginInsertRows(QModelIndex(), 0, rowNumber(batch.added.size() - 1));
        // Counted before pushTop, which empties the vector.
        const std::size_t count = batch.added.size();
        rows_.pushTop(std::move(batch.added));
        endInsertRows();
        Q_EMIT rowsAddedOnTop(count);
    }
}

void EventTableModel::appendBottom(EventRows&& older) {
    if (older.empty()) {
        return;
    }
    const std::size_t first = rows_.size();
    // With 100 rows and 5 older ones, the new rows are 100..104, and `first` tells listeners where
    // they begin.
    beginInsertRows(QModelIndex(), rowNumber(first), rowNumber(first + older.size() - 1));
    rows_.appendBottom(std::move(older));
    endInsertRows();
    Q_EMIT rowsAddedBelow(first);
}

void EventTableModel::eraseRows(const std::vector<RowRange>& ranges) {
    if (ranges.empty()) {
        return;
    }
    // Sent while the rows are still in place, so listeners can map the ranges onto their own rows.
    Q_EMIT rowsAboutToBeErased(ranges);
    // One range maps onto one contiguous Qt removal; several ranges go through a reset and a
    // single pass over the rows instead.
    if (ranges.size() == 1) {
        beginRemoveRows(QModelIndex(), rowNumber(ranges.front().first), rowNumber(ranges.front().last));
        rows_.eraseRange(ranges.front());
        endRemoveRows();
    } else {
        beginResetModel();
        rows_.eraseRanges(ranges);
        endResetModel();
    }
    Q_EMIT rowsErased(ranges);
}

int EventTableModel::rowCount(const QModelIndex& parent) const {
    // Flat table: a valid parent has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int EventTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const EventRow& EventTableModel::eventAt(int row) const {
    return rows_.at(static_cast<std::size_t>(row));
}

const char* EventTableModel::imageName(const EventRow& row) const {
    return severity_images::nameForLevel(levels_[static_cast<std::size_t>(row.severity())]);
}

QVariant EventTableModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() < 0 ||
        index.column() >= ColumnCount) {
        return {};
    }
    const EventRow& row = eventAt(index.row());
    switch (role) {
    case Qt::DisplayRole:
    // The tooltip shows the same text as the cell.
    case Qt::ToolTipRole:
        switch (index.column()) {
        case DateColumn:
            // The stored seconds text is rendered in the format refresh() loaded.
            return dates_.render(row.date());
        case PriorityColumn:
            return text(row.priority());
        case HostColumn:
            return text(row.host());
        default:
            return text(row.message());
        }
    case Qt::DecorationRole:
        if (index.column() == DateColumn) {
            const std::int64_t level = levels_[static_cast<std::size_t>(row.severity())];
            // A level outside the loaded icons shows no icon.
            if (level >= 0 && level < static_cast<std::int64_t>(images_.size())) {
                return image(static_cast<std::size_t>(level));
            }
        }
        return {};
    case ImageNameRole:
        if (const char* name = imageName(row)) {
            return QString::fromLatin1(name);
        }
        return {};
    default:
        return {};
    }
}

const QIcon& EventTableModel::image(std::size_t level) const {
    // The icons load on the first request and are then reused.
    if (!imagesLoaded_) {
        for (std::size_t i = 0; i < images_.size(); ++i) {
            images_[i] = severity_images::image(severity_images::nameForLevel(static_cast<std::int64_t>(i)));
        }
        imagesLoaded_ = true;
    }
    return images_[level];
}

QVariant EventTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) {
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    switch (section) {
    case DateColumn:
        return tr("Date");
    case PriorityColumn:
        return tr("Priority");
    case HostColumn:
        return tr("Host");
    case MessageColumn:
        return tr("Message");
    default:
        return {};
    }
}

void EventTableModel::refresh() {
    // Reloads the date format and the level of each severity from the state.
    dates_ = DisplayDates(state_.newDateFormat());
    levels_ = state_.levels();
    // Every cell may change its date text or icon; an empty table is skipped, as it has no last
    // index.
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
}

} // namespace kp
