#include "pages/ScanView.h"

#include "Paths.h"
#include "UniqueFd.h"
#include "app/AppDelegate.h"
#include "core/AccessAdvice.h"
#include "core/EventTableModel.h"
#include "core/StoreDeletion.h"
#include "core/TableExport.h"
#include "pages/ScanViewEvent.h"
#include "widgets/ControlName.h"
#include "widgets/DialogPrompts.h"
#include "widgets/LinkButton.h"
#include "widgets/PageTitle.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kp {
namespace {

// One datagram to 127.0.0.1:`port`; a socket that cannot be made sends nothing.
void sendDatagram(std::uint16_t port, std::string_view text) {
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket) {
        return;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(socket.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof target);
}

QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    nameControl(b, name);
    return b;
}

} // namespace

ScanView::ScanView(AppDelegate& app, QWidget* parent)
    : ConsolePage(app, parent), dialogs_(std::make_unique<DialogPrompts>()), prompts_(dialogs_.get()) {
    auto* title = new PageTitle(tr("Events"), QStringLiteral("scanTitle"), this);
    eventsCount_ = new QLabel(this);
    nameControl(eventsCount_, QStringLiteral("scanCount"));

    buildTable();

    auto* scanOptions = new LinkButton(tr("Options..."), this);
    nameControl(scanOptions, QStringLiteral("scanOptions"));
    connect(scanOptions, &LinkButton::clicked, this, &ScanView::syslogOptions);
    auto* scanActions = new LinkButton(tr("Actions..."), this);
    nameControl(scanActions, QStringLiteral("scanActions"));
    connect(scanActions, &LinkButton::clicked, this, &ScanView::syslogActions);
    auto* exportButton = button(tr("Export..."), QStringLiteral("exportButton"), this);
    connect(exportButton, &QPushButton::clicked, this, &ScanView::exportEvents);
    auto* testButton = button(tr("Test Message"), QStringLiteral("testButton"), this);
    testButton->setToolTip(tr("Sends a test message to the Kestrelpoint server on this computer."));
    connect(testButton, &QPushButton::clicked, this, &ScanView::testSyslog);
    auto* deleteButton = button(tr("Delete..."), QStringLiteral("deleteButton"), this);
    connect(deleteButton, &QPushButton::clicked, this, &ScanView::deleteEvents);

    auto* heading = new QHBoxLayout;
    heading->addWidget(title);
    heading->addStretch();
    heading->addWidget(eventsCount_, 0, Qt::AlignBottom);
    auto* bottom = new QHBoxLayout;
    bottom->setSpacing(16);
    bottom->addWidget(scanOptions);
    bottom->addWidget(scanActions);
    bottom->addStretch();
    bottom->addWidget(exportButton);
    bottom->addWidget(testButton);
    bottom->addWidget(deleteButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addLayout(heading);
    layout->addWidget(tableView_, 1);
    layout->addLayout(bottom);

    connect(&app.state(), &ConsoleState::countersChanged, this, [this] {
        if (isVisible()) {
            showCount();
        }
    });
}

void ScanView::buildTable() {
    model_ = &app().state().events();
    tableView_ = new QTableView(this);
    nameControl(tableView_, QStringLiteral("tableView"), tr("Events"));
    tableView_->setModel(model_);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::ExtendedSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setWordWrap(false);
    tableView_->setTextElideMode(Qt::ElideRight);
    tableView_->setAlternatingRowColors(true);
    tableView_->setShowGrid(false);
    tableView_->setIconSize(QSize(16, 16));
    // Every row has the same height, so the view never measures rows: a million cost no more
    // than the ones on screen.
    QHeaderView* rowsHeader = tableView_->verticalHeader();
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
    rowsHeader->setDefaultSectionSize(fontMetrics().height() + 8);
    rowsHeader->hide();
    QHeaderView* columnsHeader = tableView_->horizontalHeader();
    columnsHeader->setSectionResizeMode(QHeaderView::Interactive);
    columnsHeader->setStretchLastSection(true);
    columnsHeader->setHighlightSections(false);
    const int digit = fontMetrics().horizontalAdvance(QLatin1Char('0'));
    tableView_->setColumnWidth(EventTableModel::DateColumn, digit * 24 + 24);
    tableView_->setColumnWidth(EventTableModel::PriorityColumn, digit * 20);
    tableView_->setColumnWidth(EventTableModel::HostColumn, digit * 18);
    connect(tableView_, &QTableView::activated, this, &ScanView::doubleClickTable);
}

ScanView::~ScanView() = default;

void ScanView::willAppear() {
    model_->refresh();
    tableView_->clearSelection();
    tableView_->scrollToTop();
    showCount();
}

void ScanView::showCount() {
    eventsCount_->setText(tr("%n event(s)", nullptr, static_cast<int>(app().state().rows().size())));
}

std::vector<RowRange> ScanView::selectedRanges() const {
    std::vector<RowRange> ranges;
    for (const QItemSelectionRange& range : tableView_->selectionModel()->selection()) {
        if (range.isValid()) {
            ranges.push_back(
                {static_cast<std::size_t>(range.top()), static_cast<std::size_t>(range.bottom())});
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const RowRange& a, const RowRange& b) { return a.first < b.first; });
    std::vector<RowRange> merged;
    for (const RowRange& range : ranges) {
        if (!merged.empty() && range.first <= merged.back().last + 1) {
            merged.back().last = std::max(merged.back().last, range.last);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

std::vector<RowRange> ScanView::allRows() const {
    const std::size_t count = app().state().rows().size();
    if (count == 0) {
        return {};
    }
    return {{0, count - 1}};
}

void ScanView::doubleClickTable() {
    if (!tableView_->selectionModel()->hasSelection()) {
        return;
    }
    eventWindow_ = new ScanViewEvent(*tableView_, this);
    eventWindow_->open();
}

void ScanView::exportEvents() {
    const bool all = !tableView_->selectionModel()->hasSelection();
    if (all && !prompts_->noEventsSelected(this, QStringLiteral("Export all events"))) {
        return;
    }
    const QString path = prompts_->exportFileName(this);
    if (path.isEmpty()) {
        return;
    }
    // Taken after the dialogs: events that arrived meanwhile have moved the selected rows.
    if (const Outcome written = TableExport::write(*model_, all ? allRows() : selectedRanges(), path);
        !written) {
        showFailure(tr("The events could not be exported."), written.reason());
    }
}

void ScanView::testSyslog() {
    sendDatagram(paths::syslogPort(), kTestMessage);
}

void ScanView::deleteEvents() {
    const bool all = !tableView_->selectionModel()->hasSelection();
    if (all && !prompts_->noEventsSelected(this, QStringLiteral("Delete all events"))) {
        return;
    }
    if (!prompts_->confirmDeletion(this, all)) {
        return;
    }
    // Taken after the dialogs: events that arrived meanwhile have moved the selected rows.
    const std::vector<RowRange> rows = all ? allRows() : selectedRanges();
    StoreDeletion tally;
    const EventRows& events = app().state().rows();
    for (const RowRange& range : rows) {
        for (std::size_t row = range.first; row <= range.last; ++row) {
            tally.add(events[row]);
        }
    }
    // The store first, then the list: rows leave only once their lines have left the store, so the
    // list and the counters stay as the store is. The rows cannot move meanwhile: new events are
    // applied on this thread.
    const DeletionResult result = tally.updateEvents(app().paths().dataDirectory);
    app().state().removeRows(result.failures.empty() ? rows : rowsLeftStore(rows, tally));
    tableView_->clearSelection();
    if (!result.failures.empty()) {
        QStringList reasons;
        QString advice;
        for (const FileFailure& failure : result.failures) {
            reasons << Outcome::failure(QString::fromStdString(failure.path), failure.error).reason();
            if (advice.isEmpty()) {
                advice =
                    refusalAdvice(AccessFacts::of(app().paths().dataDirectory), failure.path, failure.error);
            }
        }
        if (!advice.isEmpty()) {
            reasons << QString() << advice; // once, however many files refused the same user
        }
        showFailure(tr("Some events could not be deleted; they are still listed."),
                    reasons.join(QLatin1Char('\n')));
    }
}

std::vector<RowRange> ScanView::rowsLeftStore(const std::vector<RowRange>& rows, StoreDeletion& tally) const {
    const EventRows& events = app().state().rows();
    std::vector<RowRange> gone;
    for (const RowRange& range : rows) {
        for (std::size_t row = range.first; row <= range.last; ++row) {
            if (tally.keptInStore(events[row])) {
                continue;
            }
            if (!gone.empty() && gone.back().last + 1 == row) {
                gone.back().last = row;
            } else {
                gone.push_back({row, row});
            }
        }
    }
    return gone;
}

} // namespace kp
