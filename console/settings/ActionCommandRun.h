#pragma once

#include <QDialog>
#include <nlohmann/json.hpp>

class QLineEdit;
class QPlainTextEdit;

namespace kp {

// The run sheet of an action: the command to start, its one argument text and its environment
// (one "NAME:value" a line). Opened by the action sheet, which takes work() when it is accepted.
// Created for each use, owned by the action sheet while open.
class ActionCommandRun : public QDialog {
    Q_OBJECT
public:
    static constexpr const char* kCommandDirectory = "/usr/bin";

    // `runCommand` is the action's "runCommand" dictionary as it stands.
    ActionCommandRun(QWidget* parent, const nlohmann::json& runCommand);

    // With a command: the dictionary with "Command", "Arguments" and "Environment" set from the
    // fields; without one: empty, which turns the work off.
    [[nodiscard]] nlohmann::json work() const;

    void browseCommand();
    void onSave() { accept(); }
    void onCancel() { reject(); }

private:
    nlohmann::json runCommand_;
    QLineEdit* taskCommand_;
    QLineEdit* taskArguments_;
    QPlainTextEdit* taskEnvironment_;
};

} // namespace kp
