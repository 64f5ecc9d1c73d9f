/*
 * Draws the home page's stacked bar chart. refresh asks the state's timeline for hourly or daily
 * buckets up to the current time, filtered by the state's levels. It keeps them, sets the
 * accessible description from summary and schedules a repaint. paintEvent scales each stacked bar
 * against the busiest bucket. setRange switches the bucket size and refreshes at once, so buckets_
 * always match range_.
 */
#include "pages/HomeChart.h"

#include "core/ConsoleState.h"
#include "core/HomeStatus.h"

#include <QDateTime>
#include <QLocale>
#include <QPainter>

#include <algorithm>

namespace kp {
namespace {

// Number of hourly buckets in the hours range and daily buckets in the days range; the summary
// texts below name the same 24 and 30.
constexpr int kHours = 24;
constexpr int kDays = 30;

} // namespace

HomeChart::HomeChart(const ConsoleState& state, QWidget* parent) : QWidget(parent), state_(state) {
    setObjectName(QStringLiteral("homeChart"));
    setAccessibleName(tr("Events per hour"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Fills the buckets at once, so the first paint and the accessible description already have
    // data.
    refresh();
}

void HomeChart::setRange(Range range) {
    range_ = range;
    setAccessibleName(range_ == Range::Hours ? tr("Events per hour") : tr("Events per day"));
    refresh();
}

void HomeChart::refresh() {
    const std::int64_t now = QDateTime::currentSecsSinceEpoch();
    buckets_ = range_ == Range::Hours ? state_.timeline().lastHours(now, kHours, state_.levels())
                                      : state_.timeline().lastDays(now, kDays, state_.levels());
    setAccessibleDescription(summary());
    update();
}

// Hour buckets are named by their start time and day buckets by their start date, both in the
// locale's short format.
QString HomeChart::bucketName(const EventTimeline::Bucket& bucket) const {
    const QDateTime start = QDateTime::fromSecsSinceEpoch(bucket.start);
    const QLocale locale;
    return range_ == Range::Hours ? locale.toString(start.time(), QLocale::ShortFormat)
                                  : locale.toString(start.date(), QLocale::ShortFormat);
}

QString HomeChart::summary() const {
    // max_element returns the first of several equal maxima, so a tie names the earliest of the
    // tied buckets.
    const auto busiest = std::max_element(
        buckets_.begin(), buckets_.end(),
        [](const EventTimeline::Bucket& a, const EventTimeline::Bucket& b) { return a.total() < b.total(); });
    // An empty list and a list of all-zero buckets both give the "no events" text.
    if (busiest == buckets_.end() || busiest->total() == 0) {
        return range_ == Range::Hours ? tr("No events in the last 24 hours.")
                                      : tr("No events in the last 30 days.");
    }
    const QString count = QLocale().toString(static_cast<qlonglong>(busiest->total()));
    return range_ == Range::Hours ? tr("Busiest hour: %1, %2 events.").arg(bucketName(*busiest), count)
                                  : tr("Busiest day: %1, %2 events.").arg(bucketName(*busiest), count);
}

QSize HomeChart::sizeHint() const {
    return {480, fontMetrics().height() * 9};
}

QSize HomeChart::minimumSizeHint() const {
    return {240, fontMetrics().height() * 6};
}

void HomeChart::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QFontMetrics metrics = fontMetrics();
    const int labelHeight = metrics.height() + 4;
    // The largest total of any bucket is the scale: it labels the top of the axis, and every bar
    // is drawn as a share of it.
    std::int64_t most = 0;
    for (const auto& bucket : buckets_) {
        most = std::max(most, bucket.total());
    }
    const QString top = QLocale().toString(static_cast<qlonglong>(most));
    // The axis is as wide as the largest count's localized text plus 8 pixels, so the top label
    // always fits.
    const int axisWidth = metrics.horizontalAdvance(top) + 8;
    // The plot leaves 4 pixels above and to the right, and below it room for one line of labels
    // plus margins.
    const QRectF plot(axisWidth, 4, width() - axisWidth - 4, height() - labelHeight - 8);
    const QColor text = palette().color(QPalette::WindowText);

    painter.setPen(text);
    painter.drawText(QRectF(0, plot.top() - 2, axisWidth - 4, metrics.height()), Qt::AlignRight, top);
    painter.drawText(QRectF(0, plot.bottom() - metrics.height(), axisWidth - 4, metrics.height()),
                     Qt::AlignRight, QStringLiteral("0"));
    painter.setPen(QPen(palette().color(QPalette::Mid), 1));
    painter.drawLine(plot.bottomLeft(), plot.bottomRight());

    if (!buckets_.empty()) {
        // Each bucket gets an equal slot, and its bar fills three quarters of that slot, centred,
        // but is never narrower than 1 pixel. For example, 24 buckets over 480 pixels give
        // 20-pixel slots and 15-pixel bars.
        const double slot = plot.width() / static_cast<double>(buckets_.size());
        const double bar = std::max(1.0, slot * 0.75);
        painter.setPen(Qt::NoPen);
        for (std::size_t i = 0; i < buckets_.size(); ++i) {
            const double x = plot.left() + slot * static_cast<double>(i) + (slot - bar) / 2;
            double y = plot.bottom();
            // Normal at the foot, severe on top, each in its verdict's colour.
            for (unsigned level = 0; level < home_status::kStatusCount; ++level) {
                const std::int64_t n = buckets_[i].levels[level];
                // The most == 0 test keeps the division below from dividing by zero when every
                // bucket is empty.
                if (n <= 0 || most == 0) {
                    continue;
                }
                // Each segment is its count's share of the busiest total, so the tallest stack
                // fills the plot: with most 200 and n 50 on a 100-pixel plot, h is 25.
                const double h = plot.height() * static_cast<double>(n) / static_cast<double>(most);
                painter.setBrush(home_status::verdict(level).box);
                painter.drawRect(QRectF(x, y - h, bar, h));
                y -= h;
            }
        }
        painter.setPen(text);
        const QRectF labels(plot.left(), plot.bottom() + 4, plot.width(), metrics.height());
        // Only the first and last buckets are labelled, at the two ends of the axis.
        painter.drawText(labels, Qt::AlignLeft, bucketName(buckets_.front()));
        painter.drawText(labels, Qt::AlignRight, bucketName(buckets_.back()));
    }
}

} // namespace kp
