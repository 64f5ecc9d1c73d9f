#pragma once

#include "core/RecordTableModel.h"

#include <QStringList>
#include <QWidget>
#include <nlohmann/json_fwd.hpp>

class QComboBox;
class QLineEdit;

namespace kp {

// The columns of a list of records with criteria (filters, actions): name, host range, facility,
// severity and message.
[[nodiscard]] std::vector<RecordTableModel::Column> criteriaColumns();

// The criteria of a filter or an action, as the filter sheet and the action sheet edit them: name,
// host range (address and prefix length), facility, severity and message pattern, with the four
// "any" buttons. Field names carry the sheet's prefix ("filterIP", "actionIP"). Nothing is checked:
// whatever the fields hold is stored, as text. Child of its sheet.
class CriteriaFields : public QWidget {
    Q_OBJECT
public:
    // "*" (every name) first, then the stored facility names, each once ("Loacl1" as stored).
    static QStringList facilityChoices();
    // "*" first, then the stored severity names ("Informational" as stored).
    static QStringList severityChoices();

    CriteriaFields(const QString& prefix, QWidget* parent);

    // A new record: `name`, any host, the first facility and severity entries, any message.
    void setNew(const QString& name);
    // An existing record: its values, the name shown but locked (a record keeps its name).
    void setRecord(const nlohmann::json& record);
    // Sets "Name", "IP", "Mask", "Facility", "Severity" and "Message" of `record`, all as strings.
    void writeInto(nlohmann::json& record) const;

    void anyHost();
    void anyFacility();
    void anySeverity();
    void anyMessage();

    [[nodiscard]] QLineEdit* nameField() const { return name_; }

private:
    QLineEdit* name_;
    QLineEdit* ip_;
    QLineEdit* mask_;
    QComboBox* facility_;
    QComboBox* severity_;
    QLineEdit* message_;
};

} // namespace kp
