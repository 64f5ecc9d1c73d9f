/*
 * Sets up a read-only table that selects one whole row at a time. Its columns resize to their
 * contents, within a width cap, whenever the model resets, gains rows or changes data.
 */
#include "widgets/RecordTableView.h"

#include <QHeaderView>

namespace kp {
namespace {
// The cap on any column's width, counted in widths of the digit zero.
constexpr int kWidestColumnInDigits = 32;
}

RecordTableView::RecordTableView(QWidget* parent) : QTableView(parent) {
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A cell is one line: a name too long for its column is elided, never wrapped.
    setWordWrap(false);
    setTextElideMode(Qt::ElideRight);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    // Rows have a fixed height of one text line plus 8 pixels.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 8);
    horizontalHeader()->setStretchLastSection(true);
    // With a 7-pixel zero, no column grows past 224 pixels.
    horizontalHeader()->setMaximumSectionSize(fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                              kWidestColumnInDigits);
}

void RecordTableView::setModel(QAbstractItemModel* model) {
    QTableView::setModel(model);
    // A null model clears the view and connects nothing.
    if (model == nullptr) {
        return;
    }
    connect(model, &QAbstractItemModel::modelReset, this, &RecordTableView::fitColumns);
    connect(model, &QAbstractItemModel::rowsInserted, this, &RecordTableView::fitColumns);
    connect(model, &QAbstractItemModel::dataChanged, this, &RecordTableView::fitColumns);
    fitColumns();
}

void RecordTableView::fitColumns() {
    resizeColumnsToContents();
}

} // namespace kp
