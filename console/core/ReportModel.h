#pragma once

#include "core/DisplayDates.h"
#include "core/Report.h"

#include <QAbstractTableModel>
#include <QIcon>
#include <QLocale>
#include <memory>
#include <vector>

namespace kp {

// The reports page's table: one row per group, with the expand marker and the group key, its
// number of events and its share of the report in column 0, and below an expanded group its events, with
// their other three fields in columns 1 to
// 3. Groups start collapsed. Dates of the event rows are rendered when shown. Owned by the
// ReportsView; main thread.
class ReportModel : public QAbstractTableModel {
    Q_OBJECT
public:
    // True on group rows, whose marker shows whether they are expanded.
    static constexpr int ExpandedRole = Qt::UserRole + 1;

    explicit ReportModel(QObject* parent = nullptr);

    // A group row's text: "web01 — 12,408 (23 %)", the count in `locale`'s digit grouping, the
    // share rounded to a whole percent; a share that would round to 0 % or to 100 % without being
    // it says "<1 %" or ">99 %", so that no group seems empty or alone when it is not.
    [[nodiscard]] static QString groupHeading(const QString& key, std::size_t count, std::size_t total,
                                              const QLocale& locale);

    [[nodiscard]] int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    [[nodiscard]] QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
    [[nodiscard]] QVariant headerData(int section, Qt::Orientation orientation,
                                      int role = Qt::DisplayRole) const override;

    // Shows `report` with every group collapsed; no report empties the table and its columns.
    void setReport(std::shared_ptr<const Report> report);
    [[nodiscard]] const Report* report() const { return report_.get(); }

    [[nodiscard]] bool isGroupRow(int row) const;
    // True on a group row whose events are shown below it.
    [[nodiscard]] bool isExpanded(int row) const;
    // The group row that `row` belongs to (itself for a group row), or -1 outside the table.
    [[nodiscard]] int groupRowOf(int row) const;
    // Expands a collapsed group row (its events follow it in file order) or collapses an expanded
    // one; other rows change nothing.
    void toggle(int row);

private:
    struct Entry {
        std::uint32_t group;
        std::int32_t event; // index into the group's rows; -1 for the group row itself
    };
    [[nodiscard]] QString field(const EventRow& event, Report::Field field) const;

    std::shared_ptr<const Report> report_;
    std::vector<Entry> rows_;
    std::vector<bool> expanded_; // by group
    std::size_t grouped_ = 0;    // events in any group
    DisplayDates dates_;
    QIcon collapsedMarker_;
    QIcon expandedMarker_;
};

} // namespace kp
