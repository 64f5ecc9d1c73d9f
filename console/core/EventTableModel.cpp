#include "core/EventTableModel.h"

#include "core/SeverityImages.h"

namespace kp {
namespace {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

} // namespace

EventTableModel::EventTableModel(ConsoleState& state, QObject* parent)
    : QAbstractTableModel(parent), state_(state), dates_(state.newDateFormat()), levels_(state.levels()) {
    for (std::int64_t level = 0; level < static_cast<std::int64_t>(images_.size()); ++level) {
        images_[static_cast<std::size_t>(level)] =
            severity_images::image(severity_images::nameForLevel(level));
    }
    connect(&state_, &ConsoleState::rowsAboutToBeAdded, this,
            [this](int first, int last) { beginInsertRows(QModelIndex(), first, last); });
    connect(&state_, &ConsoleState::rowsAdded, this, [this] { endInsertRows(); });
    connect(&state_, &ConsoleState::rowAboutToBeRemoved, this,
            [this](int row) { beginRemoveRows(QModelIndex(), row, row); });
    connect(&state_, &ConsoleState::rowRemoved, this, [this] { endRemoveRows(); });
    connect(&state_, &ConsoleState::rowsAboutToBeRemoved, this,
            [this](int first, int last) { beginRemoveRows(QModelIndex(), first, last); });
    connect(&state_, &ConsoleState::rowsRemoved, this, [this] { endRemoveRows(); });
    connect(&state_, &ConsoleState::rowsAboutToBeReset, this, [this] { beginResetModel(); });
    connect(&state_, &ConsoleState::rowsReset, this, [this] { endResetModel(); });
}

int EventTableModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(state_.rows().size());
}

int EventTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

const EventRow& EventTableModel::eventAt(int row) const {
    return state_.rows().at(static_cast<std::size_t>(row));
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
    case Qt::ToolTipRole:
        switch (index.column()) {
        case DateColumn:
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
            if (level >= 0 && level < static_cast<std::int64_t>(images_.size())) {
                return images_[static_cast<std::size_t>(level)];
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
    dates_ = DisplayDates(state_.newDateFormat());
    levels_ = state_.levels();
    if (rowCount() > 0) {
        Q_EMIT dataChanged(index(0, 0), index(rowCount() - 1, ColumnCount - 1));
    }
}

} // namespace kp
