/*
 * Runs the reports page: the user picks a report kind and a filter of store files, and Display
 * hands these to a ReportBuilder. The builder reports its progress into the bar and then its
 * result through finished, and showReport passes that to the ReportModel behind the table. Only
 * one builder exists at a time, held in builder_: every new build, cancel, fresh showing and
 * finished report first goes through stopBuilding. Group rows open and close by click or by keys
 * caught in eventFilter. Export and print use the model's rows through the UserPrompts dialogs,
 * which tests can swap.
 */
#include "pages/ReportsView.h"

#include "app/AppDelegate.h"
#include "core/ReportBuilder.h"
#include "core/ReportModel.h"
#include "core/TableExport.h"
#include "pages/TablePrinter.h"
#include "widgets/ControlName.h"
#include "widgets/DialogPrompts.h"
#include "widgets/PageTitle.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLabel>
#include <QPrinter>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QTableView>
#include <QVBoxLayout>

namespace kp {
namespace {

// Creates a push button parented to `parent` and named through nameControl, as each button of this
// page is.
QPushButton* button(const QString& text, const QString& name, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    nameControl(b, name);
    return b;
}

} // namespace

// dialogs_ owns the default prompts, and prompts_ points at them until setPrompts replaces the
// pointer.
ReportsView::ReportsView(AppDelegate& app, QWidget* parent)
    : ConsolePage(app, parent), dialogs_(std::make_unique<DialogPrompts>()), prompts_(dialogs_.get()) {
    auto* title = new PageTitle(tr("Reports"), QStringLiteral("reportsTitle"), this);

    reportName_ = new QComboBox(this);
    nameControl(reportName_, QStringLiteral("reportName"));
    // Each item's index is its Report::Kind value, because displayReport casts currentIndex back
    // to the kind, so the items must stay in enum order with none inserted.
    for (int kind = 0; kind < Report::KindCount; ++kind) {
        reportName_->addItem(Report::name(static_cast<Report::Kind>(kind)));
    }
    // Shown while the index is -1, which is how willAppear leaves it.
    reportName_->setPlaceholderText(tr("Choose a report"));
    reportName_->setMinimumContentsLength(20);
    reportFilter_ = new QComboBox(this);
    nameControl(reportFilter_, QStringLiteral("reportFilter"));
    reportFilter_->setMinimumContentsLength(14);
    reportDisplay_ = button(tr("Display"), QStringLiteral("reportDisplay"), this);
    // Stays disabled until reportNameSelected finds both a report and a filter chosen.
    reportDisplay_->setEnabled(false);
    auto* nameLabel = namedLabel(tr("&Report:"), QStringLiteral("reportNameLabel"), this);
    labelControl(nameLabel, reportName_);
    auto* filterLabel = namedLabel(tr("&Events from:"), QStringLiteral("reportFilterLabel"), this);
    labelControl(filterLabel, reportFilter_);
    // QComboBox::activated fires only on a user's choice, so the index changes that willAppear
    // makes do not re-enable Display.
    connect(reportName_, &QComboBox::activated, this, &ReportsView::reportNameSelected);
    connect(reportFilter_, &QComboBox::activated, this, &ReportsView::reportFilterSelected);
    connect(reportDisplay_, &QPushButton::clicked, this, &ReportsView::displayReport);

    // Holds the percentage sent by the builder's progress signal, and is hidden while no report is
    // being built.
    progress_ = new QProgressBar(this);
    nameControl(progress_, QStringLiteral("reportProgress"));
    progress_->setRange(0, 100);
    progress_->hide();
    reportCancel_ = button(tr("Cancel"), QStringLiteral("reportCancel"), this);
    reportCancel_->setToolTip(tr("Stops building the report."));
    reportCancel_->hide();
    connect(reportCancel_, &QPushButton::clicked, this, &ReportsView::cancelReport);

    // Has to run before the layout below, which adds tableView_.
    buildTable();

    auto* exportButton = button(tr("Export..."), QStringLiteral("exportResults"), this);
    connect(exportButton, &QPushButton::clicked, this, &ReportsView::exportResults);
    auto* printButton = button(tr("Print..."), QStringLiteral("printResults"), this);
    connect(printButton, &QPushButton::clicked, this, &ReportsView::printResults);
    // Gives Ctrl+E the same action as the Export button.
    auto* exportKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_E), this);
    connect(exportKey, &QShortcut::activated, this, &ReportsView::exportResults);

    auto* choosers = new QHBoxLayout;
    choosers->setSpacing(8);
    choosers->addWidget(nameLabel);
    choosers->addWidget(reportName_);
    choosers->addSpacing(12);
    choosers->addWidget(filterLabel);
    choosers->addWidget(reportFilter_);
    choosers->addSpacing(12);
    choosers->addWidget(reportDisplay_);
    choosers->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(progress_, 1);
    bottom->addWidget(reportCancel_);
    bottom->addStretch();
    bottom->addWidget(exportButton);
    bottom->addWidget(printButton);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->addWidget(title);
    layout->addLayout(choosers);
    // Stretch factor 1 gives the table all spare height, leaving the chooser row and bottom row at
    // their natural size.
    layout->addWidget(tableView_, 1);
    layout->addLayout(bottom);
}

void ReportsView::buildTable() {
    model_ = new ReportModel(this);
    tableView_ = new QTableView(this);
    nameControl(tableView_, QStringLiteral("reportTable"), tr("Report results"));
    tableView_->setModel(model_);
    tableView_->setSelectionBehavior(QAbstractItemView::SelectRows);
    tableView_->setSelectionMode(QAbstractItemView::SingleSelection);
    tableView_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tableView_->setWordWrap(false);
    tableView_->setShowGrid(false);
    tableView_->setIconSize(QSize(14, 14));
    QHeaderView* rowsHeader = tableView_->verticalHeader();
    rowsHeader->setSectionResizeMode(QHeaderView::Fixed);
    // Every row has one fixed height (font height plus 8), so the view does not measure each row.
    rowsHeader->setDefaultSectionSize(fontMetrics().height() + 8);
    rowsHeader->hide();
    tableView_->horizontalHeader()->setStretchLastSection(true);
    // The default column is wide enough for 22 zero digits.
    tableView_->horizontalHeader()->setDefaultSectionSize(fontMetrics().horizontalAdvance(QLatin1Char('0')) *
                                                          22);
    // The clicked row, a group or one of its events, goes to tableClicked.
    connect(tableView_, &QTableView::clicked, this,
            [this](const QModelIndex& index) { tableClicked(index.row()); });
    // Groups open and close from the keyboard too, as the rows of a tree do.
    tableView_->installEventFilter(this);
    // Tab leaves the table for the next control, so that the arrow keys and the keys in tableKey
    // stay within it.
    tableView_->setTabKeyNavigation(false);
}

ReportsView::~ReportsView() = default;

void ReportsView::willAppear() {
    // Stops any earlier build first, so a report still being built cannot fill the table after the
    // page has been reset.
    stopBuilding();
    reportName_->setCurrentIndex(-1);
    reportFilter_->clear();
    reportFilter_->addItem(ReportBuilder::kAllLogs);
    // The filter names are read again from the data directory each time, so store files that are
    // new since the last showing appear; kAllLogs stays at index 0.
    reportFilter_->addItems(ReportBuilder::filterNames(app().paths().dataDirectory));
    reportFilter_->setCurrentIndex(0);
    reportDisplay_->setEnabled(false);
    model_->setReport(nullptr);
}

void ReportsView::reportNameSelected() {
    // kAllLogs is always added, so after willAppear the filter index is 0 or more, and the report
    // choice alone decides.
    reportDisplay_->setEnabled(reportName_->currentIndex() >= 0 && reportFilter_->currentIndex() >= 0);
    tableView_->setFocus();
}

void ReportsView::reportFilterSelected() {
    // The same rule applies whichever combo changed.
    reportNameSelected();
}

void ReportsView::stopBuilding() {
    if (builder_) {
        // Possibly called from the builder's own signal: it goes once control is back in the loop.
        builder_->stop();
        // Cuts every connection from the builder, so that no progress or finished signal still
        // queued from it reaches this page after it was stopped.
        QObject::disconnect(builder_.get(), nullptr, nullptr, nullptr);
        builder_.release()->deleteLater();
    }
    // The bar and Cancel hide even when no builder existed.
    progress_->hide();
    reportCancel_->hide();
}

void ReportsView::cancelReport() {
    stopBuilding();
    // Focus goes back to Display, so that the same report can be started again from the keyboard.
    reportDisplay_->setFocus();
}

void ReportsView::displayReport() {
    // Checked again here because displayReport is public and can be called with no choice made.
    if (reportName_->currentIndex() < 0 || reportFilter_->currentIndex() < 0) {
        return;
    }
    stopBuilding();
    // Empties the table first, so that the previous report is not shown while the new one is being
    // built.
    model_->setReport(nullptr);
    // Names the kind by its combo index, the filter by its shown text, and the date format by the
    // app state's current one.
    ReportBuilder::Request request{app().paths().dataDirectory,
                                   static_cast<Report::Kind>(reportName_->currentIndex()),
                                   reportFilter_->currentText(), app().state().newDateFormat()};
    builder_ = std::make_unique<ReportBuilder>(std::move(request));
    connect(builder_.get(), &ReportBuilder::progress, progress_, &QProgressBar::setValue);
    connect(builder_.get(), &ReportBuilder::finished, this, &ReportsView::showReport);
    // Resets the value, since an earlier build may have left the bar part-filled.
    progress_->setValue(0);
    progress_->show();
    reportCancel_->show();
    // Started only once the signals are connected, so no progress or finish can be missed.
    builder_->start();
}

void ReportsView::showReport(std::shared_ptr<const Report> report) {
    stopBuilding();
    // Copied before the move: after std::move the shared pointer is empty, so report->unreadFiles
    // could no longer be read.
    const QStringList unread = report->unreadFiles;
    model_->setReport(std::move(report));
    tableView_->clearSelection();
    tableView_->scrollToTop();
    // Emitted only after the model holds the report, so that listeners see the rows.
    Q_EMIT reportReady();
    if (!unread.isEmpty()) {
        // Shown, since what could be read is still worth seeing; but not as if it were everything.
        showFailure(tr("The report leaves out stored events that could not be read."),
                    unread.join(QLatin1Char('\n')));
    }
}

void ReportsView::tableClicked(int row) {
    model_->toggle(row);
    // Selecting after the toggle keeps the clicked row highlighted whether its group opened or
    // closed.
    tableView_->selectRow(row);
}

bool ReportsView::tableKey(int key) {
    const int row = tableView_->currentIndex().row();
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (model_->isGroupRow(row)) {
            tableClicked(row);
        }
        // Returns true even when the row is no group, so the view does not also act on the key,
        // for instance by moving the current index.
        return true;
    case Qt::Key_Plus:
    case Qt::Key_Right:
        if (model_->isGroupRow(row) && !model_->isExpanded(row)) {
            tableClicked(row);
        }
        return true;
    case Qt::Key_Minus:
    case Qt::Key_Left: {
        // From one of its events, the group closes and its row becomes the current one.
        const int group = model_->groupRowOf(row);
        if (model_->isExpanded(group)) {
            tableClicked(group);
            // The event row that was current is gone once its group closes, so the group row
            // becomes the current one.
            tableView_->setCurrentIndex(model_->index(group, 0));
        }
        return true;
    }
    default:
        return false;
    }
}

bool ReportsView::eventFilter(QObject* watched, QEvent* event) {
    if (watched == tableView_ && event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        // Keypad and Shift are masked, so that keypad "+" and "-" and a "+" typed with Shift still
        // count; keys with Ctrl or Alt go on to the table.
        const Qt::KeyboardModifiers modifiers = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        if (modifiers == Qt::NoModifier && tableKey(key->key())) {
            return true;
        }
    }
    // Every other event, and keys that tableKey declined, take the base class's path.
    return ConsolePage::eventFilter(watched, event);
}

void ReportsView::exportResults() {
    // Asks nothing until a report is shown.
    if (model_->report() == nullptr) {
        return;
    }
    const QString path = prompts_->exportFileName(this);
    // An empty path means the dialog was cancelled.
    if (path.isEmpty()) {
        return;
    }
    // Writes every row the model holds at this moment, in the model's column order, to the chosen
    // file.
    if (const Outcome written = TableExport::writeAll(*model_, path); !written) {
        showFailure(tr("The report could not be exported."), written.reason());
    }
}

void ReportsView::printResults() {
    if (model_->report() == nullptr) {
        return;
    }
    // The document name is what print queues show for the job.
    QPrinter printer(QPrinter::HighResolution);
    printer.setDocName(QStringLiteral("Kestrelpoint Report"));
    if (!prompts_->choosePrinter(this, printer)) {
        return;
    }
    QList<int> widths;
    // The widths come from the view, so the printout keeps the columns' on-screen proportions,
    // including any the user resized.
    for (int column = 0; column < model_->columnCount(); ++column) {
        widths << tableView_->columnWidth(column);
    }
    if (const Outcome printed = TablePrinter::print(*model_, widths, printer); !printed) {
        showFailure(tr("The report could not be printed."), printed.reason());
    }
}

} // namespace kp
