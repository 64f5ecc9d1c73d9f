#pragma once

#include "core/ConsoleState.h"
#include "core/DisplayDates.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <array>

namespace kp {

// The events page's table over the console state's rows, index 0 at the top. Dates are rendered
// from each row's stored seconds text only when a cell is asked for, so a million rows cost
// nothing until they are on screen. The display pattern and the severity levels are taken when
// the page is shown (refresh), so a changed pattern or level shows on every row at once. Owned by
// the ScanView; main thread only.
class EventTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column : int { DateColumn = 0, PriorityColumn, HostColumn, MessageColumn, ColumnCount };
    // The name of the row's severity image ("Normal", "Moderate", "Severe"), or no value.
    static constexpr int ImageNameRole = Qt::UserRole + 1;

    explicit EventTableModel(ConsoleState& state, QObject* parent = nullptr);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;

    // Takes the display pattern and the levels now in force and re-renders every row.
    void refresh();
    [[nodiscard]] const DisplayDates& dates() const { return dates_; }

    // The event row at `row` of the table.
    [[nodiscard]] const EventRow& eventAt(int row) const;

private:
    [[nodiscard]] const char* imageName(const EventRow& row) const;

    ConsoleState& state_;
    DisplayDates dates_;
    SeverityLevels levels_{};
    std::array<QIcon, 3> images_; // by level
};

} // namespace kp
