#pragma once

#include <QAbstractTableModel>
#include <functional>
#include <nlohmann/json.hpp>
#include <vector>

namespace kp {

// The records of one list of the settings document (filters, actions, recipients) as a table: one
// row per record in list order, with columns the owning page chooses. The model holds the list
// itself, so what the table shows and what a page saves cannot drift apart. Records are kept as
// they were read, so a record nobody edits goes back to the document unchanged. Main thread only;
// owned by its page or sheet.
class RecordTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    struct Column {
        QString title;
        std::function<QString(const nlohmann::json& record)> text;
    };

    // A column showing the string under `key` (anything else shows as empty).
    static Column keyColumn(const QString& title, const char* key);
    // The string under `key` of a record, or an empty text.
    static QString textOf(const nlohmann::json& record, const char* key);

    RecordTableModel(std::vector<Column> columns, QObject* parent);

    [[nodiscard]] const std::vector<nlohmann::json>& records() const { return records_; }
    [[nodiscard]] nlohmann::json array() const { return nlohmann::json(records_); }
    void setRecords(std::vector<nlohmann::json> records);
    // The elements of `array`, in order; anything but an array gives no rows.
    void setArray(const nlohmann::json& array);
    void append(nlohmann::json record);
    void replace(std::size_t row, nlohmann::json record);
    void removeAt(std::size_t row);
    // Takes out every record equal to the one at `row` (equal twins go with it).
    void removeEqualTo(std::size_t row);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

private:
    std::vector<Column> columns_;
    std::vector<nlohmann::json> records_;
};

} // namespace kp
