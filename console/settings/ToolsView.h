#pragma once

#include "app/ConsolePage.h"

namespace kp {

// The tools page (page 3): links to the three settings pages, each of which returns here.
class ToolsView : public ConsolePage {
    Q_OBJECT
public:
    ToolsView(AppDelegate& app, QWidget* parent);

    void options() { Q_EMIT pageRequested(kOptionsPage, kToolsPage); }
    void actions() { Q_EMIT pageRequested(kActionsPage, kToolsPage); }
    void exportOptions() { Q_EMIT pageRequested(kExportPage, kToolsPage); }
};

} // namespace kp
