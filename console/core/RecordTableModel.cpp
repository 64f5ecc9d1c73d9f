/*
 * Shows a vector of JSON records as a flat Qt table whose columns each pair a title with a
 * function from record to text. Every edit is bracketed by the matching reset, insert or remove
 * notice, or followed by dataChanged, so attached views stay in step. Rows out of range are
 * ignored by the edits.
 */
#include "core/RecordTableModel.h"

#include <algorithm>

namespace kp {

RecordTableModel::Column RecordTableModel::keyColumn(const QString& title, const char* key) {
    // The lambda keeps the pointer, not a copy of the text, so `key` must outlive the column, as a
    // string literal does.
    return Column{title, [key](const nlohmann::json& record) { return textOf(record, key); }};
}

QString RecordTableModel::textOf(const nlohmann::json& record, const char* key) {
    if (!record.is_object()) {
        return {};
    }
    auto it = record.find(key);
    // Numbers, booleans, objects and null under the key all show as empty.
    if (it == record.end() || !it->is_string()) {
        return {};
    }
    return QString::fromStdString(it->get<std::string>());
}

RecordTableModel::RecordTableModel(std::vector<Column> columns, QObject* parent)
    : QAbstractTableModel(parent), columns_(std::move(columns)) {}

void RecordTableModel::setRecords(std::vector<nlohmann::json> records) {
    beginResetModel();
    records_ = std::move(records);
    endResetModel();
}

void RecordTableModel::setArray(const nlohmann::json& array) {
    std::vector<nlohmann::json> records;
    if (array.is_array()) {
        // Anything but an array leaves `records` empty, so the model is reset to no rows.
        records.assign(array.begin(), array.end());
    }
    setRecords(std::move(records));
}

void RecordTableModel::append(nlohmann::json record) {
    // The current count is the index the new record will take.
    const int row = rowCount();
    beginInsertRows({}, row, row);
    records_.push_back(std::move(record));
    endInsertRows();
}

void RecordTableModel::replace(std::size_t row, nlohmann::json record) {
    if (row >= records_.size()) {
        return;
    }
    records_[row] = std::move(record);
    const int r = static_cast<int>(row);
    // The whole row is announced as changed, from the first column to the last.
    Q_EMIT dataChanged(index(r, 0), index(r, columnCount() - 1));
}

void RecordTableModel::removeAt(std::size_t row) {
    if (row >= records_.size()) {
        return;
    }
    beginRemoveRows({}, static_cast<int>(row), static_cast<int>(row));
    records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(row));
    endRemoveRows();
}

void RecordTableModel::removeEqualTo(std::size_t row) {
    if (row >= records_.size()) {
        return;
    }
    // Copied, not referenced: the record at `row` is itself erased during the loop, and a
    // reference would then point at a moved or erased element.
    const nlohmann::json taken = records_[row];
    // From the end, so the rows before each one removed keep their numbers.
    for (std::size_t i = records_.size(); i-- > 0;) {
        // nlohmann's == compares deeply, so only records equal in every key and value go.
        if (records_[i] == taken) {
            beginRemoveRows({}, static_cast<int>(i), static_cast<int>(i));
            records_.erase(records_.begin() + static_cast<std::ptrdiff_t>(i));
            endRemoveRows();
        }
    }
}

int RecordTableModel::rowCount(const QModelIndex& parent) const {
    // Valid parents have no children, which keeps the model a flat table.
    return parent.isValid() ? 0 : static_cast<int>(records_.size());
}

int RecordTableModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(columns_.size());
}

QVariant RecordTableModel::data(const QModelIndex& index, int role) const {
    // checkIndex refuses indexes of other models and ones out of range; display and tooltip get
    // the same text.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid) ||
        (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    const auto& column = columns_[static_cast<std::size_t>(index.column())];
    return column.text(records_[static_cast<std::size_t>(index.row())]);
}

QVariant RecordTableModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (role != Qt::DisplayRole) {
        return {};
    }
    if (orientation == Qt::Horizontal) {
        if (section >= 0 && section < columnCount()) {
            return columns_[static_cast<std::size_t>(section)].title;
        }
        return {};
    }
    // Vertical headers number rows from 1.
    return section + 1;
}

} // namespace kp
