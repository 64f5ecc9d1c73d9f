/*
 * Presents a built Report as a flat table of collapsible groups. rows_ holds one entry per visible
 * row: a group row has event -1, and a detail row holds its group and its position inside that
 * group. A new report shows only collapsed group rows; toggle() inserts or removes a group's
 * detail rows right after its group row and flips expanded_. Group rows show their heading, marker
 * and expanded state in column 0 only; detail rows show the kind's three detail fields in columns
 * 1 to 3. grouped_ is the total that group shares are taken against.
 */
#include "core/ReportModel.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QPixmap>

namespace kp {
namespace {

QString text(std::string_view s) {
    return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// A plus or minus sign in a small square, drawn in the text colour.
QIcon marker(bool plus) {
    constexpr int kSize = 16;
    // Drawn once, when the model is built, with the palette of that moment; later palette changes
    // do not redraw it.
    QPixmap pixmap(kSize, kSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    const QColor color = QGuiApplication::palette().color(QPalette::Text);
    painter.setPen(QPen(color, 1));
    painter.drawRoundedRect(QRectF(1.5, 1.5, kSize - 3, kSize - 3), 2, 2);
    painter.setPen(QPen(color, 2));
    painter.drawLine(QPointF(4.5, kSize / 2.0), QPointF(kSize - 4.5, kSize / 2.0));
    if (plus) {
        painter.drawLine(QPointF(kSize / 2.0, 4.5), QPointF(kSize / 2.0, kSize - 4.5));
    }
    painter.end();
    return QIcon(pixmap);
}

} // namespace

ReportModel::ReportModel(QObject* parent)
    : QAbstractTableModel(parent), collapsedMarker_(marker(true)), expandedMarker_(marker(false)) {}

int ReportModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int ReportModel::columnCount(const QModelIndex& parent) const {
    // No columns until a report is set, so an empty model shows no header either.
    return parent.isValid() || !report_ ? 0 : 4;
}

void ReportModel::setReport(std::shared_ptr<const Report> report) {
    beginResetModel();
    report_ = std::move(report);
    rows_.clear();
    expanded_.clear();
    if (report_) {
        // The date renderer follows each new report's own pattern.
        dates_ = DisplayDates(report_->dateFormat);
        const auto groups = static_cast<std::uint32_t>(report_->groupKeys.size());
        rows_.reserve(groups);
        for (std::uint32_t group = 0; group < groups; ++group) {
            // Every group starts as a group row, in group order, collapsed.
            rows_.push_back({group, -1});
        }
        expanded_.assign(groups, false);
    }
    grouped_ = 0;
    if (report_) {
        for (const auto& rows : report_->groupRows) {
            // Sums the group sizes; each event lies in exactly one group, so this is the event
            // count.
            grouped_ += rows.size();
        }
    }
    endResetModel();
}

QString ReportModel::groupHeading(const QString& key, std::size_t count, std::size_t total,
                                  const QLocale& locale) {
    QString share;
    if (total == 0 || count == 0) {
        share = locale.toString(0);
    } else {
        // Example: count 1 of 8 gives (200 + 8) / 16 = 13, so 12.5 % rounds up to 13.
        const std::size_t percent = (count * 200 + total) / (total * 2); // rounded half up
        // A non-empty group under half a percent, such as 1 of 300, would round to 0; it shows
        // "<1" instead.
        if (percent == 0) {
            share = QStringLiteral("<") + locale.toString(1);
        } else if (percent == 100 && count < total) {
            share = QStringLiteral(">") + locale.toString(99);
        } else {
            share = locale.toString(static_cast<qulonglong>(percent));
        }
    }
    return QStringLiteral("%1 \u2014 %2 (%3 %)")
        .arg(key, locale.toString(static_cast<qulonglong>(count)), share);
}

bool ReportModel::isGroupRow(int row) const {
    return row >= 0 && row < rowCount() && rows_[static_cast<std::size_t>(row)].event < 0;
}

bool ReportModel::isExpanded(int row) const {
    return isGroupRow(row) && expanded_[rows_[static_cast<std::size_t>(row)].group];
}

int ReportModel::groupRowOf(int row) const {
    if (row < 0 || row >= rowCount()) {
        return -1;
    }
    // Row 0 is always the first group's row, so the walk stops there at the latest.
    while (row > 0 && !isGroupRow(row)) {
        --row;
    }
    return row;
}

QString ReportModel::field(const EventRow& event, Report::Field which) const {
    switch (which) {
    case Report::Field::Date:
        return dates_.render(event.date());
    case Report::Field::Priority:
        return text(event.priority());
    case Report::Field::Host:
        return text(event.host());
    default:
        return text(event.message());
    }
}

QVariant ReportModel::data(const QModelIndex& index, int role) const {
    if (!report_ || !index.isValid() || index.row() < 0 || index.row() >= rowCount() || index.column() < 0 ||
        index.column() >= columnCount()) {
        // Rejects indexes outside the table, so the vectors below are never read out of range.
        return {};
    }
    const Entry& entry = rows_[static_cast<std::size_t>(index.row())];
    if (entry.event < 0) {
        if (index.column() != 0) {
            return {};
        }
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
            return groupHeading(report_->groupKeys.at(entry.group), report_->groupRows[entry.group].size(),
                                grouped_, QLocale());
        case Qt::DecorationRole:
            return expanded_[entry.group] ? expandedMarker_ : collapsedMarker_;
        case ExpandedRole:
            return bool(expanded_[entry.group]);
        default:
            return {};
        }
    }
    // Column 0 stays blank on detail rows, leaving the heading's column to the group rows.
    if (index.column() == 0 || (role != Qt::DisplayRole && role != Qt::ToolTipRole)) {
        return {};
    }
    // entry.event is the position inside the group; groupRows maps it to the event's index in
    // `events`.
    const std::uint32_t event = report_->groupRows[entry.group][static_cast<std::size_t>(entry.event)];
    return field(report_->events[event],
                 Report::detailFields(report_->kind)[static_cast<std::size_t>(index.column() - 1)]);
}

QVariant ReportModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (!report_ || orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section > 3) {
        // Vertical headers and any other role fall back to the base class.
        return QAbstractTableModel::headerData(section, orientation, role);
    }
    return Report::titles(report_->kind).at(section);
}

void ReportModel::toggle(int row) {
    if (!isGroupRow(row)) {
        return;
    }
    const std::uint32_t group = rows_[static_cast<std::size_t>(row)].group;
    const auto count = static_cast<int>(report_->groupRows[group].size());
    // Detail rows are inserted or removed starting right after the group row.
    const auto at = rows_.begin() + row + 1;
    if (expanded_[group]) {
        // The group's events are the rows that follow it with its key: all of them, up to the next
        // group row or the end of the table.
        auto end = at;
        // Stops at the first row that is a group row or belongs to another group.
        while (end != rows_.end() && end->event >= 0 && end->group == group) {
            ++end;
        }
        const auto removed = static_cast<int>(end - at);
        if (removed > 0) {
            beginRemoveRows(QModelIndex(), row + 1, row + removed);
            rows_.erase(at, end);
            endRemoveRows();
        }
        expanded_[group] = false;
    } else {
        std::vector<Entry> events;
        events.reserve(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            events.push_back({group, i});
        }
        // Example: group row 3 with 5 events inserts rows 4 to 8.
        beginInsertRows(QModelIndex(), row + 1, row + count);
        rows_.insert(at, events.begin(), events.end());
        endInsertRows();
        expanded_[group] = true;
    }
    const QModelIndex marker = index(row, 0);
    // Only the marker and the expanded state change on the group row; its heading text stays the
    // same.
    Q_EMIT dataChanged(marker, marker, {Qt::DecorationRole, ExpandedRole});
}

} // namespace kp
