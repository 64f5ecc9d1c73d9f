#pragma once

#include "core/DisplayDates.h"
#include "core/EventRows.h"
#include "core/SeverityCounts.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <array>

namespace kp {

class ConsoleState;

// The event rows the console holds, newest first, as the events page's table. Each change is
// announced in one go: a batch of new events is one insertion, a batch of removals one removal (or
// one reset), so a view over a million rows keeps up with the server's signals. Dates are rendered
// from each row's stored seconds text only when a cell is asked for, so a million rows cost
// nothing until they are on screen. The display pattern and the severity levels are taken when
// the page is shown (refresh), so a changed pattern or level shows on every row at once. Owned by
// the ConsoleState, which keeps the counters in step: rows change through it, never directly.
// Main thread only.
class EventTableModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column : int { DateColumn = 0, PriorityColumn, HostColumn, MessageColumn, ColumnCount };
    // The name of the row's severity image ("Normal", "Moderate", "Severe"), or no value.
    static constexpr int ImageNameRole = Qt::UserRole + 1;

    // `state` gives the display pattern and the levels at each refresh().
    explicit EventTableModel(const ConsoleState& state, QObject* parent = nullptr);

    [[nodiscard]] const EventRows& rows() const { return rows_; }
    // The rows that go first, then the new rows at the top: one announcement each.
    void apply(RowBatch&& batch);
    // Rows read from the store at start-up, older than all present: one insertion below them.
    void appendBottom(EventRows&& older);
    // The rows of `ranges` (ascending, disjoint, in bounds) go: one range is announced as removed
    // rows; several are taken out in one pass and announced as a reset, since a view updates its
    // rows per announced range, which a million rows make slow.
    void eraseRows(const std::vector<RowRange>& ranges);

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

Q_SIGNALS:
    // After the standard announcements, what changed in terms a filter over the rows keeps up
    // with without a rescan (a removal of several ranges is announced as a reset).
    void rowsAboutToBeErased(const std::vector<kp::RowRange>& ranges);
    void rowsErased(const std::vector<kp::RowRange>& ranges);
    void rowsAddedOnTop(std::size_t count);
    void rowsAddedBelow(std::size_t first);

private:
    [[nodiscard]] const char* imageName(const EventRow& row) const;
    [[nodiscard]] const QIcon& image(std::size_t level) const;

    const ConsoleState& state_;
    EventRows rows_;
    DisplayDates dates_;
    SeverityLevels levels_{};
    mutable std::array<QIcon, 3> images_; // by level, loaded when first shown
    mutable bool imagesLoaded_ = false;
};

} // namespace kp
