#pragma once

#include "ConsolePage.h"

namespace kp {

// Settings page: the export options page (page 6): periodic text and database export.
class ToolsViewExport : public ConsolePage {
    Q_OBJECT
public:
    ToolsViewExport(AppDelegate& app, QWidget* parent);
};

} // namespace kp
