#pragma once

#include "ConsolePage.h"

namespace kp {

// The reports page (page 2).
class ReportsView : public ConsolePage {
    Q_OBJECT
public:
    ReportsView(AppDelegate& app, QWidget* parent);
};

} // namespace kp
