#pragma once

#include "core/GeneralOptions.h"

#include <QGroupBox>

#include <array>

class QCheckBox;
class QComboBox;
class QSpinBox;

namespace kp {

// The "Severities" box of the general options page: per severity, its level (normal, moderate,
// severe) and the age after which its stored events are removed, or none. Child of the options
// page; main thread.
class SeverityTable : public QGroupBox {
    Q_OBJECT
public:
    explicit SeverityTable(QWidget* parent);

    // The severity's name by row, as the popup lists store it ("Alert").
    [[nodiscard]] static QString title(std::size_t row);
    // The name part of each row's controls ("severityAlerting" gives "Alerting").
    [[nodiscard]] static QString part(std::size_t row);

    // Shows the levels and removal ages of `options`. A level out of range shows no choice and is
    // saved back as it was; an age of 0 or less shows as off.
    void setValues(const GeneralOptions& options);
    // Writes the levels and removal ages shown into `options`: 0 and no unit for a row that is off.
    void takeValues(GeneralOptions& options) const;

    // A removal box worked (`bySender`) or shown: on by hand starts at one minute, off empties
    // the row.
    void removalRow(std::size_t row, bool bySender);

Q_SIGNALS:
    // The user changed a level or a removal age.
    void changed();

private:
    struct Row {
        QComboBox* level = nullptr;
        QCheckBox* removal = nullptr;
        QSpinBox* removalTime = nullptr;
        QComboBox* removalUnits = nullptr;
    };
    void addRow(std::size_t i);

    std::array<Row, kSeverityCount> rows_{};
    SeverityLevels levels_{}; // as stored, so a level the list lacks survives a save
};

} // namespace kp
