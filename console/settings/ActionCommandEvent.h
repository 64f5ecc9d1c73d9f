#pragma once

#include <QDialog>
#include <nlohmann/json.hpp>

class QComboBox;
class QPlainTextEdit;

namespace kp {

// The system-log sheet of an action: the journal entry's type and text. Opened by the action
// sheet, which takes work() when it is accepted. Created for each use, owned by the action sheet.
class ActionCommandEvent : public QDialog {
    Q_OBJECT
public:
    // The types in list order; the first is the one a new entry starts with.
    static const QStringList& eventTypes();

    // `setEvent` is the action's "setEvent" dictionary as it stands.
    ActionCommandEvent(QWidget* parent, const nlohmann::json& setEvent);

    // With a text: the dictionary with "Type" and "Format" set; without one: empty (work off).
    [[nodiscard]] nlohmann::json work() const;

    void onSave() { accept(); }
    void onCancel() { reject(); }

private:
    nlohmann::json setEvent_;
    QComboBox* eventType_;
    QPlainTextEdit* eventFormat_;
};

} // namespace kp
