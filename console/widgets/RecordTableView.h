#pragma once

#include <QTableView>

namespace kp {

// The table of a list of records on the settings pages and sheets (filters, actions, recipients):
// whole rows selected one at a time, read-only cells on one line each, long texts elided with the
// whole text as tooltip, columns as wide as their texts up to a limit, the last one taking the
// rest. Child of its page or sheet.
class RecordTableView : public QTableView {
    Q_OBJECT
public:
    explicit RecordTableView(QWidget* parent);

    void setModel(QAbstractItemModel* model) override;

private:
    void fitColumns();
};

} // namespace kp
