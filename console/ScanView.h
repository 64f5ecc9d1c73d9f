#pragma once

#include "ConsolePage.h"

class QLabel;

namespace kp {

// The events page (page 1): the events the console holds, newest first.
class ScanView : public ConsolePage {
    Q_OBJECT
public:
    ScanView(AppDelegate& app, QWidget* parent);

    void willAppear() override;

private:
    void showCount();

    QLabel* eventsCount_;
};

} // namespace kp
