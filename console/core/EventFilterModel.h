#pragma once

#include "core/EventFilterIndex.h"
#include "core/EventQuery.h"
#include "core/EventRows.h"
#include "core/SeverityCounts.h"

#include <QAbstractTableModel>
#include <QElapsedTimer>

#include <chrono>
#include <vector>

class QTimer;

namespace kp {

class EventTableModel;

// The events page's table: the rows of the EventTableModel that the search takes, newest first.
// A new search is worked through in slices of a few milliseconds on the main thread (the rows
// live there and change there), so typing never waits for a million rows: the first slice runs at
// once, the rest between events, and the matches are listed when the scan ends (a long one lists
// them as it goes). Live batches are followed
// as the table announces them, one insertion or removal each, without a rescan. Owned by the
// events page; main thread.
class EventFilterModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // The longest a slice of a scan holds the main thread.
    static constexpr std::chrono::milliseconds kSliceBudget{12};
    // How often a long scan lists the matches found so far.
    static constexpr std::chrono::milliseconds kListEvery{250};

    explicit EventFilterModel(EventTableModel& source, QObject* parent = nullptr);

    // Searches anew; `levels` maps each severity to its level for the level toggles.
    void setQuery(const EventQuery& query, const SeverityLevels& levels);
    [[nodiscard]] const EventQuery& query() const { return query_; }
    // Rows remain to be tested.
    [[nodiscard]] bool scanning() const;
    // Works the scan to its end now (tests, benchmarks).
    void finishScan();

    [[nodiscard]] std::size_t shown() const { return static_cast<std::size_t>(shown_); }
    [[nodiscard]] std::size_t total() const;
    // The source row of row `row` of this table.
    [[nodiscard]] std::size_t sourceRow(int row) const;
    // The source rows of `ranges` of this table (ascending), as ascending ranges.
    [[nodiscard]] std::vector<RowRange> sourceRanges(const std::vector<RowRange>& ranges) const;

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;

Q_SIGNALS:
    // The number of rows shown or of all rows changed.
    void shownChanged();

private:
    void scanSlice();
    void publishFound(std::size_t found);
    void rowsAboutToBeErased(const std::vector<RowRange>& ranges);
    void rowsErased(const std::vector<RowRange>& ranges);
    void rowsAddedOnTop(std::size_t count);
    void rowsAddedBelow();

    EventTableModel& source_;
    EventFilterIndex index_;
    EventQuery query_;
    int shown_ = 0; // rows announced; the index holds as many outside a change
    // Rows of this table an erasure of the source's rows takes, between its two signals.
    std::vector<std::size_t> erasing_;
    bool erasingAsReset_ = false;
    QTimer* nextSlice_;
    QElapsedTimer scanClock_; // since the scan started or last listed its matches
};

} // namespace kp
