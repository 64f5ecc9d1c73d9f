/*
 * Runs the events page: a table of the app state's events seen through an EventFilterModel,
 * narrowed by search text, one checkbox per level and a time range, all gathered into one
 * EventQuery by applySearch. When the state replaces its rows, the selection is kept as content
 * keys and selected again once the filter's sliced scan of the new rows ends. Export and delete
 * act on the selected view rows, or on all shown rows after a prompt. Delete removes lines from
 * the store before rows leave the list. A test button sends one datagram to the local syslog port.
 */
#include "pages/ScanView.h"

#include "Paths.h"
#include "UniqueFd.h"
#include "app/AppDelegate.h"
#include "core/AccessAdvice.h"
#include "core/EventFilterModel.h"
#include "core/EventTableModel.h"
#include "core/SeverityImages.h"
#include "core/StoreDeletion.h"
#include "core/TableExport.h"
#include "pages/ScanViewEvent.h"
#include "widgets/ControlName.h"
#include "widgets/DialogPrompts.h"
#include "widgets/LinkButton.h"
#include "widgets/PageTitle.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QShortcut>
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
    // SOCK_CLOEXEC keeps the descriptor out of child processes, and UniqueFd closes it on every
    // return.
    UniqueFd socket(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!socket) {
        return;
    }
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    // INADDR_LOOPBACK is in host order, so it goes through htonl, as the port goes through htons.
    target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    (void)::sendto(socket.get(), text.data(), text.size(), 0, reinterpret_cast<const sockaddr*>(&target),
                   sizeof target);
}

// Creates a push button parented to `parent` and named through nameControl.
QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    nameControl(b, name);
    return b;
}

} // namespace

ScanView::ScanView(AppDelegate& app, QWidget* parent)
    : ConsolePage(app, parent), dialogs_(std::make_unique<DialogPrompts>()), prompts_(dialogs_.get()) {
    auto* title = new PageTitle(tr("Events"), QStringLiteral("scanTitle"), this);
    eventsShown_ = new QLabel(this);
    nameControl(eventsShown_, QStringLiteral("eventsShown"));

    // Runs first: the layout and the connections below use the filter_ and tableView_ that it
    // creates.
    buildTable();
    QLayout* searchRow = buildSearch();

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
    heading->addWidget(eventsShown_, 0, Qt::AlignBottom);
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
    layout->addLayout(searchRow);
    layout->addWidget(tableView_, 1);
    layout->addLayout(bottom);

    // shownChanged drives two slots: the count label, and the selection restore that waits for the
    // filter's scan to end.
    connect(filter_, &EventFilterModel::shownChanged, this, &ScanView::showCount);
    connect(&this->app().state(), &ConsoleState::rowsAboutToBeReplaced, this, &ScanView::rememberSelection);
    // A restore is pending only when rememberSelection kept keys; if the filter is still scanning,
    // the call returns at once and the shownChanged connection below retries.
    connect(&this->app().state(), &ConsoleState::rowsReplaced, this, [this] {
        reselectPending_ = !reselect_.empty();
        restoreSelection();
    });
    connect(filter_, &EventFilterModel::shownChanged, this, &ScanView::restoreSelection);
}

namespace {

// Enough for any selection a user makes by hand; a larger one is not kept across a reload.
constexpr std::size_t kReselectLimit = 10000;

// Joins the four fields with the unit separator, so that host "ab" with message "c" does not match
// host "a" with message "bc". Events whose four fields are equal share one key, and a restore
// selects all of them.
std::string selectionKey(const EventRow& row) {
    const EventRecord record = row.toRecord();
    return record.Date + '\x1f' + record.Priority + '\x1f' + record.Host + '\x1f' + record.Message;
}

} // namespace

void ScanView::rememberSelection() {
    // Cleared first, so no keys or pending flag from an earlier replacement outlive this one.
    reselect_.clear();
    reselectPending_ = false;
    const std::vector<RowRange> selected = selectedRanges();
    std::size_t count = 0;
    for (const RowRange& range : selected) {
        // Ranges are inclusive: {3,5} counts 3 rows.
        count += range.last - range.first + 1;
    }
    // A selection that is empty or larger than kReselectLimit keeps nothing, and the rows come
    // back unselected.
    if (count == 0 || count > kReselectLimit) {
        return;
    }
    for (const RowRange& range : selected) {
        for (std::size_t row = range.first; row <= range.last; ++row) {
            // View rows are mapped through the filter to the state's rows, whose content gives the
            // keys.
            reselect_.insert(selectionKey(app().state().rows()[filter_->sourceRow(static_cast<int>(row))]));
        }
    }
}

void ScanView::restoreSelection() {
    // The search scans the new rows in slices: the events are looked for once it has ended.
    if (!reselectPending_ || filter_->scanning()) {
        return;
    }
    // Cleared before the work, so each replacement leads to at most one restore.
    reselectPending_ = false;
    QItemSelection selection;
    std::size_t found = 0;
    const int shown = static_cast<int>(filter_->shown());
    for (int row = 0; row < shown && found < reselect_.size(); ++row) {
        if (reselect_.contains(selectionKey(app().state().rows()[filter_->sourceRow(row)]))) {
            // A selection from the first to the last column marks the whole row.
            selection.select(filter_->index(row, 0), filter_->index(row, EventTableModel::ColumnCount - 1));
            ++found;
        }
    }
    reselect_.clear();
    // ClearAndSelect replaces whatever selection the view has, so when no key is found the table
    // ends up with nothing selected.
    tableView_->selectionModel()->select(selection,
                                         QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
}

QLayout* ScanView::buildSearch() {
    search_ = new QLineEdit(this);
    nameControl(search_, QStringLiteral("eventsSearch"), tr("Search"));
    search_->setPlaceholderText(tr("Search host, priority and message"));
    // Each edit of the text filters again.
    connect(search_, &QLineEdit::textChanged, this, &ScanView::applySearch);
    auto* clear = new QAction(search_);
    clear->setShortcut(Qt::Key_Escape);
    // WidgetShortcut limits Escape to the moment the search field has focus; clearing the text
    // then fires textChanged, which filters again.
    clear->setShortcutContext(Qt::WidgetShortcut);
    search_->addAction(clear);
    connect(clear, &QAction::triggered, this, &ScanView::clearSearch);
    // The platform's Find key moves to the search field from anywhere on the page.
    auto* find = new QShortcut(QKeySequence::Find, this);
    connect(find, &QShortcut::activated, this, &ScanView::focusSearch);

    auto* row = new QHBoxLayout;
    row->addWidget(search_, 1);
    const std::array<QString, 3> names{tr("Normal"), tr("Moderate"), tr("Severe")};
    for (std::size_t level = 0; level < levels_.size(); ++level) {
        auto* toggle = new QCheckBox(names[level], this);
        // One image name serves both as the control name's suffix and as the checkbox icon.
        const char* image = severity_images::nameForLevel(static_cast<std::int64_t>(level));
        nameControl(toggle, QStringLiteral("events") + QString::fromLatin1(image));
        toggle->setIcon(severity_images::image(image));
        // Checked before the toggled connection exists, so starting with every level shown does
        // not filter during construction.
        toggle->setChecked(true);
        toggle->setToolTip(tr("Lists the events of this level."));
        connect(toggle, &QCheckBox::toggled, this, &ScanView::applySearch);
        row->addWidget(toggle);
        levels_[level] = toggle;
    }
    range_ = new QComboBox(this);
    nameControl(range_, QStringLiteral("eventsRange"), tr("Time range"));
    // Item data is the span in seconds; 0 means no lower time limit.
    range_->addItem(tr("All times"), 0);
    range_->addItem(tr("Last hour"), 3600);
    range_->addItem(tr("Last day"), 24 * 3600);
    range_->addItem(tr("Last week"), 7 * 24 * 3600);
    // Connected after the items are added: the first addItem moves the index from -1 to 0, and
    // would otherwise filter during construction.
    connect(range_, &QComboBox::currentIndexChanged, this, &ScanView::applySearch);
    row->addWidget(range_);
    return row;
}

void ScanView::applySearch() {
    EventQuery query;
    query.text = search_->text();
    for (std::size_t level = 0; level < levels_.size(); ++level) {
        query.levels[level] = levels_[level]->isChecked();
    }
    if (const qint64 span = range_->currentData().toLongLong(); span > 0) {
        // The limit is fixed when the query is applied: with "Last hour" at epoch second
        // 1,000,000, since becomes 996,400 until the next applySearch.
        query.since = QDateTime::currentSecsSinceEpoch() - span;
    }
    // The query goes to the filter along with the state's current levels.
    filter_->setQuery(query, app().state().levels());
    // Updates the count at once; shownChanged updates it again as the filter's scan goes on.
    showCount();
}

void ScanView::focusSearch() {
    search_->setFocus(Qt::ShortcutFocusReason);
    // Selecting all lets the next keystroke replace the old search.
    search_->selectAll();
}

void ScanView::clearSearch() {
    search_->clear();
}

void ScanView::buildTable() {
    // The page shares the state's events model rather than holding its own, and the filter wraps
    // it.
    events_ = &app().state().events();
    filter_ = new EventFilterModel(*events_, this);
    tableView_ = new QTableView(this);
    nameControl(tableView_, QStringLiteral("tableView"), tr("Events"));
    tableView_->setModel(filter_);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    // ExtendedSelection allows several separate ranges, which selectedRanges sorts and merges.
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
    // Widths are set in digit widths, so they scale with the font: date 24 digits plus 24 pixels,
    // priority 20, host 18; message takes the rest.
    tableView_->setColumnWidth(EventTableModel::DateColumn, digit * 24 + 24);
    tableView_->setColumnWidth(EventTableModel::PriorityColumn, digit * 20);
    tableView_->setColumnWidth(EventTableModel::HostColumn, digit * 18);
    // Activation (Enter, or the platform's click or double-click) opens the event window.
    connect(tableView_, &QTableView::activated, this, &ScanView::doubleClickTable);
    // Tab leaves the table for the next control; the arrow keys move within it.
    tableView_->setTabKeyNavigation(false);
    // Delete on the table deletes the selected rows, after the usual confirmation; without a
    // selection the key asks nothing (the button offers to delete all).
    auto* deleteKey = new QShortcut(QKeySequence::Delete, tableView_, nullptr, nullptr, Qt::WidgetShortcut);
    // Runs only with a selection, so the key never leads to the delete-all prompt.
    connect(deleteKey, &QShortcut::activated, this, [this] {
        if (tableView_->selectionModel()->hasSelection()) {
            deleteEvents();
        }
    });
    // Gives Ctrl+E the same action as the Export button.
    auto* exportKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    connect(exportKey, &QShortcut::activated, this, &ScanView::exportEvents);
}

ScanView::~ScanView() = default;

void ScanView::willAppear() {
    // Reloads the shared events before filtering.
    events_->refresh();
    // The levels may have changed, and "last hour" means the hour before now.
    applySearch();
    // Each showing starts with nothing selected, at the top.
    tableView_->clearSelection();
    tableView_->scrollToTop();
}

void ScanView::showCount() {
    // The default locale groups the digits: in English, 12345 shows as "12,345".
    const QLocale locale;
    eventsShown_->setText(tr("%1 of %2 events")
                              .arg(locale.toString(static_cast<qulonglong>(filter_->shown())),
                                   locale.toString(static_cast<qulonglong>(filter_->total()))));
}

std::vector<RowRange> ScanView::selectedRanges() const {
    std::vector<RowRange> ranges;
    for (const QItemSelectionRange& range : tableView_->selectionModel()->selection()) {
        // Ranges with ExtendedSelection may overlap and arrive in any order; each is kept as an
        // inclusive span of view rows.
        if (range.isValid()) {
            ranges.push_back(
                {static_cast<std::size_t>(range.top()), static_cast<std::size_t>(range.bottom())});
        }
    }
    std::sort(ranges.begin(), ranges.end(),
              [](const RowRange& a, const RowRange& b) { return a.first < b.first; });
    std::vector<RowRange> merged;
    for (const RowRange& range : ranges) {
        // Sorted by first row, ranges that touch or overlap are merged: {5,7},{2,3},{4,4} sorts to
        // {2,3},{4,4},{5,7}, and 4 <= 3+1 and then 5 <= 4+1 merge all three into {2,7}.
        if (!merged.empty() && range.first <= merged.back().last + 1) {
            merged.back().last = std::max(merged.back().last, range.last);
        } else {
            merged.push_back(range);
        }
    }
    return merged;
}

std::vector<RowRange> ScanView::allRows() const {
    const std::size_t count = filter_->shown();
    if (count == 0) {
        return {};
    }
    // One inclusive range of every view row the filter shows.
    return {{0, count - 1}};
}

void ScanView::doubleClickTable() {
    // Activation with nothing selected opens no window.
    if (!tableView_->selectionModel()->hasSelection()) {
        return;
    }
    // Parented to the page, so each window opened is deleted with it; eventWindow_ points at the
    // newest one.
    eventWindow_ = new ScanViewEvent(*tableView_, this);
    eventWindow_->open();
}

void ScanView::exportEvents() {
    const bool all = !tableView_->selectionModel()->hasSelection();
    // With no selection, the action covers every shown event, but only after the user agrees.
    if (all && !prompts_->noEventsSelected(this, QStringLiteral("Export all events"))) {
        return;
    }
    const QString path = prompts_->exportFileName(this);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) {
        return;
    }
    // Taken after the dialogs: events that arrived meanwhile have moved the selected rows.
    if (const Outcome written = TableExport::write(*filter_, all ? allRows() : selectedRanges(), path);
        !written) {
        showFailure(tr("The events could not be exported."), written.reason());
    }
}

void ScanView::testSyslog() {
    // Sends the test message to the configured syslog port on this computer; nothing reports
    // whether it arrived.
    sendDatagram(paths::syslogPort(), kTestMessage);
}

void ScanView::deleteEvents() {
    const bool all = !tableView_->selectionModel()->hasSelection();
    // As for export, no selection means all shown events, after a prompt.
    if (all && !prompts_->noEventsSelected(this, QStringLiteral("Delete all events"))) {
        return;
    }
    // The confirmation is told whether it covers all events or the selection.
    if (!prompts_->confirmDeletion(this, all)) {
        return;
    }
    // Taken after the dialogs: events that arrived meanwhile have moved the selected rows.
    const std::vector<RowRange> rows = filter_->sourceRanges(all ? allRows() : selectedRanges());
    StoreDeletion tally;
    const EventRows& events = app().state().rows();
    for (const RowRange& range : rows) {
        for (std::size_t row = range.first; row <= range.last; ++row) {
            // The tally gathers each event to remove, for its store file.
            tally.add(events[row]);
        }
    }
    // The store first, then the list: rows leave only once their lines have left the store, so the
    // list and the counters stay as the store is. The rows cannot move meanwhile: new events are
    // applied on this thread.
    const DeletionResult result = tally.updateEvents(app().paths().dataDirectory);
    // On full success all chosen rows go; otherwise only the rows whose lines left the store, so
    // rows still in the store stay listed.
    app().state().removeRows(result.failures.empty() ? rows : rowsLeftStore(rows, tally));
    tableView_->clearSelection();
    if (!result.failures.empty()) {
        QStringList reasons;
        QString advice;
        // One reason line is written per failing file; the advice comes from the first failure
        // that yields any.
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

// Turns the chosen rows into ranges of the rows the tally did not keep in the store, joining
// consecutive ones: {4,7} with row 6 kept gives {4,5},{7,7}.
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
