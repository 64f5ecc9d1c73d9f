#pragma once

#include "core/EventTimeline.h"

#include <QWidget>

#include <vector>

namespace kp {

class ConsoleState;

// The home page's chart: the events of the last 24 hours per hour, or of the last 30 days per
// day, as bars stacked by level in the verdict colours. It reads the state's timeline, which the
// batches keep up to date, so a refresh costs a few dozen lookups whatever the store holds. Its
// accessible description names the busiest hour or day and its count. Owned by the home page;
// main thread.
class HomeChart : public QWidget {
    Q_OBJECT
public:
    enum class Range { Hours, Days };

    HomeChart(const ConsoleState& state, QWidget* parent);

    void setRange(Range range);
    [[nodiscard]] Range range() const { return range_; }
    // Takes the buckets up to now from the timeline and repaints.
    void refresh();

    [[nodiscard]] const std::vector<EventTimeline::Bucket>& buckets() const { return buckets_; }
    // "Busiest hour: 14:00, 1,204 events" (or day), or that there were none.
    [[nodiscard]] QString summary() const;

    [[nodiscard]] QSize sizeHint() const override;
    [[nodiscard]] QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    [[nodiscard]] QString bucketName(const EventTimeline::Bucket& bucket) const;

    const ConsoleState& state_;
    Range range_ = Range::Hours;
    std::vector<EventTimeline::Bucket> buckets_;
};

} // namespace kp
