#pragma once

#include "ConsolePage.h"

namespace kp {

// Settings page: the actions page (page 5): the actions run for matching events, and the mail server.
class ToolsViewActions : public ConsolePage {
    Q_OBJECT
public:
    ToolsViewActions(AppDelegate& app, QWidget* parent);
};

} // namespace kp
