#pragma once

#include "ConsolePage.h"

namespace kp {

// Settings page: the general options page (page 4): display, severity levels, removal, popups and filters.
class ToolsViewOptions : public ConsolePage {
    Q_OBJECT
public:
    ToolsViewOptions(AppDelegate& app, QWidget* parent);
};

} // namespace kp
