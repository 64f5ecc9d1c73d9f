#pragma once

#include "core/UserPrompts.h"

#include <memory>

class QFileDialog;
class QMessageBox;

namespace kp {

// Asks with modal alerts titled "Kestrelpoint" and the save dialog. The alerts and the dialog are
// built by the static functions, so their texts can be checked without showing them.
class DialogPrompts : public UserPrompts {
public:
    bool noEventsSelected(QWidget* parent, const QString& checkBoxTitle) override;
    bool confirmDeletion(QWidget* parent, bool all) override;
    QString exportFileName(QWidget* parent) override;
    bool choosePrinter(QWidget* parent, QPrinter& printer) override;

    [[nodiscard]] static std::unique_ptr<QMessageBox> makeNoSelectionAlert(QWidget* parent,
                                                                           const QString& checkBoxTitle);
    [[nodiscard]] static std::unique_ptr<QMessageBox> makeDeleteConfirmation(QWidget* parent, bool all);
    [[nodiscard]] static std::unique_ptr<QFileDialog> makeExportDialog(QWidget* parent);
    // The chosen name with ".txt" or ".csv" added when it has neither, after the chosen filter.
    [[nodiscard]] static QString withExportSuffix(const QString& fileName, const QString& nameFilter);
};

} // namespace kp
