/*
 * Builds and runs the console's modal prompts: a no-selection alert with a check box, a delete
 * confirmation, a save dialog for txt or csv exports and a printer choice. Each make function
 * returns an owned, unshown dialog with an object name to find it by. The matching run function
 * execs that dialog and reads its result.
 */
#include "widgets/DialogPrompts.h"

#include <QCheckBox>
#include <QFileDialog>
#include <QMessageBox>
#include <QPrintDialog>
#include <QPushButton>

namespace kp {
namespace {

const QString kTitle = QStringLiteral("Kestrelpoint");
const QString kTxtFilter = QStringLiteral("Text, tab-separated (*.txt)");
const QString kCsvFilter = QStringLiteral("Text, comma-separated (*.csv)");

} // namespace

std::unique_ptr<QMessageBox> DialogPrompts::makeNoSelectionAlert(QWidget* parent,
                                                                 const QString& checkBoxTitle) {
    auto alert = std::make_unique<QMessageBox>(QMessageBox::Information, kTitle,
                                               QStringLiteral("No events selected"), QMessageBox::Ok, parent);
    alert->setObjectName(QStringLiteral("noSelectionAlert"));
    alert->setInformativeText(QStringLiteral("Please select specific events or check all events."));
    // The alert takes the check box as its child, so it is destroyed with the alert, and its state
    // can be read after exec.
    alert->setCheckBox(new QCheckBox(checkBoxTitle, alert.get()));
    alert->setDefaultButton(QMessageBox::Ok);
    return alert;
}

std::unique_ptr<QMessageBox> DialogPrompts::makeDeleteConfirmation(QWidget* parent, bool all) {
    auto alert = std::make_unique<QMessageBox>(parent);
    alert->setObjectName(QStringLiteral("deleteConfirmation"));
    alert->setIcon(QMessageBox::Information);
    alert->setWindowTitle(kTitle);
    if (all) {
        alert->setText(QStringLiteral("Are you sure you want to delete all events?"));
        alert->setInformativeText(
            QStringLiteral("By clicking 'Yes' you will permanently delete all events."));
    } else {
        alert->setText(QStringLiteral("Are you sure you want to delete selected events?"));
        alert->setInformativeText(
            QStringLiteral("By clicking 'Yes' you will permanently delete selected events."));
    }
    QPushButton* yes = alert->addButton(QStringLiteral("Yes"), QMessageBox::YesRole);
    alert->addButton(QStringLiteral("No"), QMessageBox::NoRole);
    // Yes is the default button, so Enter confirms the deletion.
    alert->setDefaultButton(yes);
    return alert;
}

std::unique_ptr<QFileDialog> DialogPrompts::makeExportDialog(QWidget* parent) {
    auto dialog = std::make_unique<QFileDialog>(parent);
    dialog->setObjectName(QStringLiteral("exportDialog"));
    dialog->setWindowTitle(QStringLiteral("Please select export file name with 'txt' or 'csv' extensions:"));
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->setFileMode(QFileDialog::AnyFile);
    dialog->setNameFilters({kTxtFilter, kCsvFilter});
    return dialog;
}

// Keeps a name that already ends in .txt or .csv in any case. Otherwise it adds the suffix of the
// chosen filter: "log" with the csv filter gives "log.csv", and with any other filter "log.txt".
QString DialogPrompts::withExportSuffix(const QString& fileName, const QString& nameFilter) {
    if (fileName.endsWith(QLatin1String(".txt"), Qt::CaseInsensitive) ||
        fileName.endsWith(QLatin1String(".csv"), Qt::CaseInsensitive)) {
        return fileName;
    }
    return fileName + (nameFilter == kCsvFilter ? QStringLiteral(".csv") : QStringLiteral(".txt"));
}

bool DialogPrompts::noEventsSelected(QWidget* parent, const QString& checkBoxTitle) {
    auto alert = makeNoSelectionAlert(parent, checkBoxTitle);
    alert->exec();
    // Returns the check box's state, whichever way the alert was closed.
    return alert->checkBox()->isChecked();
}

bool DialogPrompts::confirmDeletion(QWidget* parent, bool all) {
    auto alert = makeDeleteConfirmation(parent, all);
    alert->exec();
    // Only the Yes button returns true; any other way of closing the alert returns false.
    return alert->buttonRole(alert->clickedButton()) == QMessageBox::YesRole;
}

QString DialogPrompts::exportFileName(QWidget* parent) {
    auto dialog = makeExportDialog(parent);
    // A cancelled dialog, or one with no selected file, gives an empty string.
    if (dialog->exec() != QDialog::Accepted || dialog->selectedFiles().isEmpty()) {
        return {};
    }
    return withExportSuffix(dialog->selectedFiles().constFirst(), dialog->selectedNameFilter());
}

bool DialogPrompts::choosePrinter(QWidget* parent, QPrinter& printer) {
    QPrintDialog dialog(&printer, parent);
    dialog.setWindowTitle(QStringLiteral("Kestrelpoint"));
    return dialog.exec() == QDialog::Accepted;
}

} // namespace kp
