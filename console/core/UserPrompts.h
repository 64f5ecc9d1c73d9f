#pragma once

#include <QString>

class QPrinter;
class QWidget;

namespace kp {

// The questions the events and reports pages put to the user, behind one interface so that tests
// answer them without modal dialogs. DialogPrompts asks with the real alerts and file dialogs.
class UserPrompts {
public:
    virtual ~UserPrompts() = default;

    // The "No events selected" alert with a check box titled `checkBoxTitle`; true when the user
    // dismissed it with the box checked.
    virtual bool noEventsSelected(QWidget* parent, const QString& checkBoxTitle) = 0;
    // The Yes/No confirmation of a deletion of the selected (or of all) events; true for "Yes".
    virtual bool confirmDeletion(QWidget* parent, bool all) = 0;
    // The name of a "txt" or "csv" file to export to; empty when the user cancels.
    virtual QString exportFileName(QWidget* parent) = 0;
    // The print dialog, which sets up `printer`; true when the user chose to print.
    virtual bool choosePrinter(QWidget* parent, QPrinter& printer) = 0;
};

} // namespace kp
