#pragma once

#include "core/ServerHealth.h"

#include "app/ConsolePage.h"

#include <QString>

#include <array>
#include <vector>

class QComboBox;
class QFrame;
class QLabel;

namespace kp {

class HomeViewBar;
class HomeChart;
class ImageView;

// The home page (page 0): the verdict on the stored events with its image and colours, the count
// per severity, a chart of the events per hour or day, whether the server runs, whether actions and export
// are configured, the version, the server's health and the state of each forwarding target. Refreshed each
// time it is shown, and live from the counters while it is on screen.
class HomeView : public ConsolePage {
    Q_OBJECT
public:
    HomeView(AppDelegate& app, QWidget* parent);

    void willAppear() override;

    // Recompute the verdict from the counters and levels, and show the counts.
    void setEventsStatus();
    void setMonitorStatus();
    void setActionsStatus();
    void setExportStatus();
    // Reads the server's status.json and says its health of the last hour, and each forwarding
    // target's state in a line of its own.
    void readHealth();

    // 0 normal, 1 moderate, 2 severe.
    [[nodiscard]] unsigned severityStatus() const { return severityStatus_; }

private:
    // The verdict box: image, title and subtitle.
    void buildVerdict();
    // The counts per severity and the status lines, each in its box.
    QWidget* buildCounts();
    // The events per hour or day, and the switch between them.
    QWidget* buildChart();
    QWidget* buildStatus();
    // One line per forwarding target; the caption and the box hide while there are none.
    void showForwarding(const std::vector<HealthText>& lines);

    unsigned severityStatus_ = 0;
    int shownStatus_ = -1; // the status whose colours, text and image are on the page
    bool shownIncomplete_ = false;
    QFrame* eventsBox_;
    QFrame* eventsInnerBox_;
    QLabel* eventsTitle_;
    QLabel* eventsSubtitle_;
    ImageView* eventsImage_;
    HomeViewBar* eventsBar_;
    HomeChart* chart_;
    QComboBox* chartRange_;
    std::array<QLabel*, 9> eventCounts_{}; // by Severity
    QLabel* statusMonitor_;
    QLabel* statusActions_;
    QLabel* statusExport_;
    QLabel* statusVersion_;
    QLabel* homeHealth_;
    QLabel* forwardingCaption_;
    QWidget* homeForwarding_;
    std::vector<QLabel*> forwardingLines_;    // the first ones shown, the rest hidden for later use
    std::deque<HealthReading> healthSamples_; // the last hour's readings, oldest first
};

} // namespace kp
