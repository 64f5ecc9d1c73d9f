/*
 * Builds the home page. It shows a verdict box styled by the state's severity status, a bar, the
 * events chart with a choice of range, a count per severity, and a status grid for server,
 * actions, export, version, health and forwarding. Counter changes and a one-minute clock refresh
 * the verdict, counts and chart only while the page is visible. A loaded store refreshes them at
 * any time. A five-second clock always reads the server's status file into the kept health
 * samples. willAppear refreshes every status line when the page is shown.
 */
#include "pages/HomeView.h"

#include "app/AppDelegate.h"
#include "core/HomeStatus.h"
#include "core/SeverityImages.h"
#include "core/Version.h"
#include "pages/HomeChart.h"
#include "pages/HomeViewBar.h"
#include "widgets/ControlName.h"
#include "widgets/ImageView.h"

#include <QComboBox>
#include <QDateTime>
#include <QFile>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

namespace kp {
namespace {

// Side of the square verdict image, in pixels.
constexpr int kImageSize = 64;

// Field names of the counts and the captions shown beside them, by Severity.
constexpr std::array<const char*, kSeverityCount> kCountFields{
    "eventsEmergency", "eventsAlerting",    "eventsCritical", "eventsError",  "eventsWarning",
    "eventsNotice",    "eventsInformation", "eventsDebug",    "eventsUnknown"};

// The rule is scoped by object name, so the border applies to that one frame and not to the frames
// inside it. For example, ("eventsBox", a red colour, 2) gives "QFrame#eventsBox { border: 2px
// solid #ff0000; border-radius: 6px; }".
QString borderStyle(const char* objectName, const QColor& color, int width) {
    return QStringLiteral("QFrame#%1 { border: %2px solid %3; border-radius: 6px; }")
        .arg(QLatin1String(objectName))
        .arg(width)
        .arg(color.name());
}

} // namespace

HomeView::HomeView(AppDelegate& app, QWidget* parent) : ConsolePage(app, parent) {
    buildVerdict();
    eventsBar_ = new HomeViewBar(*this);
    nameControl(eventsBar_, QStringLiteral("eventsBar"));

    // These must run before setEventsStatus and readHealth at the end of the constructor.
    // buildChart creates chart_, buildCounts fills eventCounts_, and buildStatus creates the
    // health and forwarding labels those calls use.
    QWidget* chartBox = buildChart();
    QWidget* countsBox = buildCounts();
    QWidget* statusBox = buildStatus();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);
    layout->addWidget(eventsBox_);
    layout->addWidget(eventsBar_);
    layout->addWidget(chartBox);
    layout->addWidget(countsBox);
    layout->addWidget(statusBox);
    layout->addStretch();

    // A hidden page skips this work; willAppear catches up when the page is shown.
    connect(&app.state(), &ConsoleState::countersChanged, this, [this] {
        if (isVisible()) {
            setEventsStatus();
        }
    });
    // No visibility test here, so a finished load always updates the counts and the
    // incomplete-store notice.
    connect(&app, &AppDelegate::storeLoaded, this, &HomeView::setEventsStatus);
    // The chart's hours move on even without events.
    auto* clock = new QTimer(this);
    connect(clock, &QTimer::timeout, this, [this] {
        if (isVisible()) {
            chart_->refresh();
        }
    });
    // A one-minute tick moves the chart's buckets forward even when no new events arrive.
    clock->start(std::chrono::minutes(1));
    // Read while hidden too: the last hour needs readings from all of it.
    auto* healthClock = new QTimer(this);
    connect(healthClock, &QTimer::timeout, this, &HomeView::readHealth);
    healthClock->start(std::chrono::seconds(5));
    // First fill, so the page is not blank before the first signal or tick.
    setEventsStatus();
    readHealth();
}

void HomeView::readHealth() {
    // Seconds since the epoch as a double, the unit that the parse, describe and forwardLines
    // helpers take.
    const double now = static_cast<double>(QDateTime::currentSecsSinceEpoch());
    QFile file(QString::fromStdString(app().paths().dataDirectory) + QStringLiteral("/status.json"));
    // A few hundred bytes, replaced whole by the server: one small read on the GUI thread.
    std::optional<HealthReading> reading;
    if (file.open(QIODevice::ReadOnly)) {
        // Reads at most 64 KiB of the file.
        reading = server_health::parse(file.read(64 * 1024), now);
    }
    if (reading) {
        // Only a parsed reading joins the samples; a file that fails to parse leaves the earlier
        // samples unchanged.
        server_health::remember(healthSamples_, *reading);
    }
    // A missing or unreadable file: the health is unknown, whatever earlier readings said.
    const HealthText said = reading ? server_health::describe(healthSamples_, now, locale())
                                    : server_health::describe({}, now, locale());
    homeHealth_->setText(said.text);
    homeHealth_->setToolTip(said.details);
    // With no reading, an empty list hides the forwarding caption and rows.
    showForwarding(reading ? server_health::forwardLines(healthSamples_, now, locale())
                           : std::vector<HealthText>{});
}

void HomeView::showForwarding(const std::vector<HealthText>& lines) {
    // The cast relies on buildStatus having given homeForwarding_ a QVBoxLayout.
    auto* column = static_cast<QVBoxLayout*>(homeForwarding_->layout());
    while (forwardingLines_.size() < lines.size()) {
        auto* line =
            namedLabel(QString(), QStringLiteral("homeForwardingLine%1").arg(forwardingLines_.size() + 1),
                       homeForwarding_);
        line->setWordWrap(true);
        column->addWidget(line);
        forwardingLines_.push_back(line);
    }
    for (std::size_t i = 0; i < forwardingLines_.size(); ++i) {
        QLabel* line = forwardingLines_[i];
        if (i < lines.size()) {
            line->setText(lines[i].text);
            line->setToolTip(lines[i].details);
        }
        line->setVisible(i < lines.size());
    }
    // The caption and the row container are shown or hidden together, depending on whether there
    // are any lines.
    forwardingCaption_->setVisible(!lines.empty());
    homeForwarding_->setVisible(!lines.empty());
}

void HomeView::buildVerdict() {
    eventsBox_ = new QFrame(this);
    nameControl(eventsBox_, QStringLiteral("eventsBox"));
    eventsInnerBox_ = new QFrame(eventsBox_);
    nameControl(eventsInnerBox_, QStringLiteral("eventsInnerBox"));
    eventsImage_ = new ImageView(eventsInnerBox_);
    nameControl(eventsImage_, QStringLiteral("eventsImage"));
    eventsImage_->setFixedSize(kImageSize, kImageSize);
    eventsTitle_ = namedLabel(QString(), QStringLiteral("eventsTitle"), eventsInnerBox_);
    QFont titleFont = eventsTitle_->font();
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.5);
    titleFont.setBold(true);
    eventsTitle_->setFont(titleFont);
    eventsTitle_->setWordWrap(true);
    auto* subtitle = namedLabel(QString(), QStringLiteral("eventsSubtitle"), eventsInnerBox_);
    subtitle->setWordWrap(true);
    eventsSubtitle_ = subtitle;

    auto* titleColumn = new QVBoxLayout;
    titleColumn->addStretch();
    titleColumn->addWidget(eventsTitle_);
    titleColumn->addWidget(subtitle);
    titleColumn->addStretch();
    auto* innerLayout = new QHBoxLayout(eventsInnerBox_);
    innerLayout->setContentsMargins(16, 12, 16, 12);
    innerLayout->setSpacing(16);
    innerLayout->addWidget(eventsImage_);
    innerLayout->addLayout(titleColumn, 1);
    // The outer frame's 4-pixel margin around the inner frame gives two nested borders: 2 pixels
    // in the verdict's box colour and 1 pixel in its inner-box colour.
    auto* boxLayout = new QVBoxLayout(eventsBox_);
    boxLayout->setContentsMargins(4, 4, 4, 4);
    boxLayout->addWidget(eventsInnerBox_);
}

QWidget* HomeView::buildChart() {
    auto* chartBox = new QGroupBox(tr("Events over time"), this);
    nameControl(chartBox, QStringLiteral("chartBox"));
    chart_ = new HomeChart(app().state(), chartBox);
    chartRange_ = new QComboBox(chartBox);
    nameControl(chartRange_, QStringLiteral("homeChartRange"), tr("Chart range"));
    chartRange_->addItem(tr("Last 24 hours, per hour"));
    chartRange_->addItem(tr("Last 30 days, per day"));
    // Index 1 selects days; any other index, including -1 when the box is cleared, selects hours.
    connect(chartRange_, &QComboBox::currentIndexChanged, this, [this](int index) {
        chart_->setRange(index == 1 ? HomeChart::Range::Days : HomeChart::Range::Hours);
    });
    auto* chartLayout = new QVBoxLayout(chartBox);
    chartLayout->addWidget(chartRange_, 0, Qt::AlignLeft);
    chartLayout->addWidget(chart_, 1);
    return chartBox;
}

QWidget* HomeView::buildCounts() {
    auto* countsBox = new QGroupBox(tr("Stored events"), this);
    nameControl(countsBox, QStringLiteral("eventsCounts"));
    auto* countsGrid = new QGridLayout(countsBox);
    countsGrid->setHorizontalSpacing(24);
    // The counts fill columns of three rows: index i goes to row i % 3, with its caption in column
    // i / 3 * 2 and its count in the next column. Index 4, for example, goes to row 1, columns 2
    // and 3.
    constexpr int kRowsPerColumn = 3;
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        const QString field = QLatin1String(kCountFields[i]);
        const std::string_view name = severityName(static_cast<Severity>(i));
        auto* caption = namedLabel(QString::fromLatin1(name.data(), static_cast<qsizetype>(name.size())),
                                   field + QStringLiteral("Label"), countsBox);
        auto* count = namedLabel(QStringLiteral("0"), field, countsBox);
        count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        // A minimum width of ten zeros keeps the count column from shifting as the numbers grow.
        count->setMinimumWidth(count->fontMetrics().horizontalAdvance(QStringLiteral("0000000000")));
        // The buddy ties each caption to its count for keyboard focus and accessibility.
        caption->setBuddy(count);
        const int row = static_cast<int>(i) % kRowsPerColumn;
        const int column = static_cast<int>(i) / kRowsPerColumn * 2;
        countsGrid->addWidget(caption, row, column);
        countsGrid->addWidget(count, row, column + 1);
        eventCounts_[i] = count;
    }
    return countsBox;
}

QWidget* HomeView::buildStatus() {
    auto* statusBox = new QGroupBox(tr("Status"), this);
    nameControl(statusBox, QStringLiteral("statusBox"));
    auto* statusGrid = new QGridLayout(statusBox);
    // Column 1 stretches, so the values take the spare width.
    statusGrid->setColumnStretch(1, 1);
    auto addStatus = [&](int row, const QString& caption, const QString& field) {
        auto* label = namedLabel(caption, field + QStringLiteral("Label"), statusBox);
        auto* value = namedLabel(QString(), field, statusBox);
        label->setBuddy(value);
        statusGrid->addWidget(label, row, 0);
        statusGrid->addWidget(value, row, 1);
        return value;
    };
    statusMonitor_ = addStatus(0, tr("Server:"), QStringLiteral("statusMonitor"));
    statusActions_ = addStatus(1, tr("Actions:"), QStringLiteral("statusActions"));
    statusExport_ = addStatus(2, tr("Export:"), QStringLiteral("statusExport"));
    statusVersion_ = addStatus(3, tr("Console:"), QStringLiteral("statusVersion"));
    homeHealth_ = addStatus(4, tr("Health:"), QStringLiteral("homeHealth"));
    homeHealth_->setWordWrap(true);
    forwardingCaption_ = namedLabel(tr("Forwarding:"), QStringLiteral("homeForwardingLabel"), statusBox);
    homeForwarding_ = new QWidget(statusBox);
    nameControl(homeForwarding_, QStringLiteral("homeForwarding"), tr("Forwarding"));
    auto* column = new QVBoxLayout(homeForwarding_);
    column->setContentsMargins(0, 0, 0, 0);
    // The forwarding caption is top-aligned because its row can hold several lines. Both stay
    // hidden until showForwarding has lines.
    statusGrid->addWidget(forwardingCaption_, 5, 0, Qt::AlignTop);
    statusGrid->addWidget(homeForwarding_, 5, 1);
    forwardingCaption_->hide();
    homeForwarding_->hide();
    statusVersion_->setText(home_status::versionText(QString::fromLatin1(consoleVersion())));
    return statusBox;
}

void HomeView::willAppear() {
    setEventsStatus();
    setActionsStatus();
    setExportStatus();
    setMonitorStatus();
}

void HomeView::setEventsStatus() {
    const ConsoleState& state = app().state();
    chart_->refresh();
    // The previous status is passed in as well, so the new verdict can depend on what was shown
    // before.
    severityStatus_ = home_status::eventsStatus(state.counters(), state.levels(), severityStatus_);
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        // The counts are rewritten on every call, before the early return below.
        eventCounts_[i]->setText(QString::number(state.counters()[i]));
    }
    // Counts of a store that could not be read would say "no events" where there may be many.
    const bool incomplete = app().isStoreIncomplete();
    // The frames are restyled only when the status or the incomplete flag differs from what was
    // last shown.
    if (shownStatus_ == static_cast<int>(severityStatus_) && shownIncomplete_ == incomplete) {
        return; // restyling is costly, and a batch of notifications asks for it many times
    }
    shownStatus_ = static_cast<int>(severityStatus_);
    shownIncomplete_ = incomplete;
    eventsSubtitle_->setText(incomplete ? tr("Some stored events could not be read: these counts leave "
                                             "them out. The message shown at start says why.")
                                        : tr("Counts of the events in the store, by severity."));
    const HomeVerdict& verdict = home_status::verdict(severityStatus_);
    eventsBox_->setStyleSheet(borderStyle("eventsBox", verdict.box, 2));
    eventsInnerBox_->setStyleSheet(borderStyle("eventsInnerBox", verdict.innerBox, 1));
    eventsTitle_->setText(incomplete ? tr("The stored events could not be read")
                                     : QString::fromLatin1(verdict.title));
    eventsImage_->setImage(severity_images::image(verdict.imageName), QString::fromLatin1(verdict.imageName));
    // The bar is repainted only on the restyling path, that is, when the status or the incomplete
    // flag changes.
    eventsBar_->update();
}

void HomeView::setMonitorStatus() {
    statusMonitor_->setText(home_status::monitorText(app().isServerRunning()));
}

void HomeView::setActionsStatus() {
    // The settings document is read again on each call, so the line reflects the current settings
    // whenever the page appears.
    statusActions_->setText(home_status::actionsText(app().settings().readDocument()));
}

void HomeView::setExportStatus() {
    statusExport_->setText(home_status::exportText(app().settings().readDocument()));
}

} // namespace kp
