#pragma once

#include <QDialog>
#include <QPointer>
#include <array>
#include <nlohmann/json.hpp>
#include <optional>

class QCheckBox;
class QGroupBox;

namespace kp {

class CriteriaFields;

// The action sheet: the criteria of one action and its four kinds of work (run a command, send a
// mail, write a system log entry, forward the event to a collector), each edited in a sheet of its
// own. A kind of work is on exactly when its dictionary is not empty; its box follows that. Opened
// by the actions page, which takes record() when the sheet is accepted. Created for each use, owned
// by the actions page while open.
class ActionView : public QDialog {
    Q_OBJECT
public:
    enum class Work { Run, Email, Event, Forward };

    // `record` is the action to edit, or nothing for a new one.
    ActionView(QWidget* parent, const std::optional<nlohmann::json>& record);

    // The record it was opened with, its other keys kept, and the nine keys it always has: the six
    // criteria as strings and "runCommand", "sendEmail", "setEvent". "forwardEvent" only while
    // forwarding is on, or when the record had it: a record of an older console, saved unchanged,
    // stays as it was.
    [[nodiscard]] nlohmann::json record() const;
    [[nodiscard]] bool isEditing() const { return original_.has_value(); }
    [[nodiscard]] CriteriaFields& fields() const { return *fields_; }
    [[nodiscard]] const nlohmann::json& work(Work kind) const;
    [[nodiscard]] QCheckBox* box(Work kind) const;
    // The work sheet while it is open.
    [[nodiscard]] QDialog* workSheet() const { return workSheet_; }

    // A box worked by the user: off empties that work at once, on opens its sheet.
    void commandRun(bool checked) { commandBox(Work::Run, checked); }
    void commandEmail(bool checked) { commandBox(Work::Email, checked); }
    void commandEvent(bool checked) { commandBox(Work::Event, checked); }
    void commandForward(bool checked) { commandBox(Work::Forward, checked); }
    // The links: open the work's sheet whatever its box shows.
    void commandRunText() { openWorkSheet(Work::Run); }
    void commandEmailText() { openWorkSheet(Work::Email); }
    void commandEventText() { openWorkSheet(Work::Event); }
    void commandForwardText() { openWorkSheet(Work::Forward); }

    void onSave() { accept(); }
    void onCancel() { reject(); }

private:
    struct WorkSlot {
        const char* key;
        bool alwaysWritten;
        nlohmann::json dictionary = nlohmann::json::object();
        QCheckBox* box = nullptr;
    };
    WorkSlot& slot(Work kind) { return slots_[static_cast<std::size_t>(kind)]; }
    const WorkSlot& slot(Work kind) const { return slots_[static_cast<std::size_t>(kind)]; }
    // The box of the four kinds of work: a check box and a link each.
    QGroupBox* buildWork();
    void commandBox(Work kind, bool checked);
    void openWorkSheet(Work kind);

    std::optional<nlohmann::json> original_;
    CriteriaFields* fields_;
    std::array<WorkSlot, 4> slots_{
        {{"runCommand", true}, {"sendEmail", true}, {"setEvent", true}, {"forwardEvent", false}}};
    QPointer<QDialog> workSheet_;
};

} // namespace kp
