/*
 * Drives the events page of a console window through its table, its prompts and its buttons, and
 * checks what the page shows, writes to files and deletes from the store. Each EventsPage test
 * calls start first. It writes day files into a TempStore, lets the AppDelegate load them, sets
 * the date pattern and then builds the MainWindow, with a FakePrompts answering every dialog.
 * Tests select rows through the table's selection model and call the page's actions. They then
 * compare table cells, the delegate's severity counters and the lines left in the store. The
 * parameterized suites vary the selection, the prompt answers and the file-system failure prepared
 * before an action, and the failure suites catch notices through setFailureNotice instead of a
 * box.
 */
#include "CaseName.h"
#include "OwnerPermissions.h"
#include "StoreChange.h"
#include "TempStore.h"
#include "UniqueFd.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/EventFilterModel.h"
#include "core/EventTableModel.h"
#include "pages/ScanView.h"
#include "pages/ScanViewEvent.h"
#include "widgets/DialogPrompts.h"
#include "widgets/UserNotice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <arpa/inet.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

namespace kp {
namespace {

using testing::TempStore;

// Answers the page's questions as the test says and records what was asked.
struct FakePrompts : UserPrompts {
    // Returned as the state of the box in the no-selection alert; the tests leave it false to have
    // an action without a selection dropped, and set it true to act on every listed event.
    bool checkBox = false;
    // The answer to every deletion confirmation; false makes the page keep all rows and lines.
    bool yes = true;
    QString fileName;
    // Titles of the no-selection alerts in the order asked; an empty list shows the page never
    // needed to ask.
    QStringList checkBoxTitles;
    std::vector<bool> confirmations; // `all` of each confirmation
    // Number of export file dialogs opened; it stays zero when an export stops at the no-selection
    // alert.
    int fileDialogs = 0;

    // Records the alert's title so tests can tell which action asked, then answers with checkBox.
    bool noEventsSelected(QWidget*, const QString& title) override {
        checkBoxTitles << title;
        return checkBox;
    }
    // Records whether the page asked about all events or only the selected ones, then answers with
    // yes.
    bool confirmDeletion(QWidget*, bool all) override {
        confirmations.push_back(all);
        return yes;
    }
    // Counts the dialog and hands back whatever path the test stored in fileName.
    QString exportFileName(QWidget*) override {
        ++fileDialogs;
        return fileName;
    }
    // Every printer choice is declined, so no test here reaches printing.
    bool choosePrinter(QWidget*, QPrinter&) override { return false; }
};

// Gives epoch seconds, as decimal text, for a local wall-clock time on one fixed day, the form
// EventRecord dates take in these tests. tm_mon counts from zero, so 11 is the twelfth month, and
// tm_isdst = -1 lets mktime settle daylight saving itself, so the page shows back the same hour,
// minute and second.
std::string localSeconds(int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = 7;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::to_string(static_cast<long long>(std::mktime(&tm)));
}

// Default display pattern for start; shownLine builds its expected date texts in this form.
const QString kPattern = QStringLiteral("yyyy-MM-dd HH:mm:ss");

// The events page of a console started on a store of its own.
class EventsPage : public ::testing::Test {
protected:
    // The order is needed: the files exist before initializeLog reads the store, the window is
    // built only after storeLoaded so the page starts on the loaded list, and the prompts are set
    // before the page is shown.
    void start(const std::vector<std::pair<std::string, std::vector<EventRecord>>>& files,
               const QString& dateFormat = kPattern) {
        for (const auto& [name, events] : files) {
            store.writeEvents(name, events);
        }
        // The spy exists before initializeLog so a storeLoaded emitted during or right after the
        // call is counted; wait allows up to ten seconds.
        QSignalSpy loaded(&app, &AppDelegate::storeLoaded);
        app.initializeLog();
        ASSERT_TRUE(loaded.wait(10000));
        app.state().setDateFormat(dateFormat);
        window = std::make_unique<MainWindow>(app);
        scan().setPrompts(prompts);
        window->showPage(kScanPage);
    }

    // Valid only after start has built the window; the page at kScanPage is taken to be a
    // ScanView.
    ScanView& scan() const { return *static_cast<ScanView*>(window->page(kScanPage)); }
    QTableView& table() const { return *scan().tableView(); }
    int rows() const { return table().model()->rowCount(); }
    QString cell(int row, int column) const {
        return table().model()->index(row, column).data(Qt::DisplayRole).toString();
    }
    // Selects whole rows and then makes the first listed row current without changing the
    // selection (NoUpdate), so actions that use the current row see it; an empty list leaves no
    // selection and the current index untouched.
    void select(std::initializer_list<int> selected) const {
        table().clearSelection();
        for (int row : selected) {
            table().selectionModel()->select(table().model()->index(row, 0),
                                             QItemSelectionModel::Select | QItemSelectionModel::Rows);
        }
        if (selected.size() > 0) {
            table().selectionModel()->setCurrentIndex(table().model()->index(*selected.begin(), 0),
                                                      QItemSelectionModel::NoUpdate);
        }
    }

    TempStore store;
    // Members are built in declaration order, so store, declared above, already has its directory
    // when the delegate is given its paths.
    AppDelegate app{ConsolePaths::inDirectory(store.path())};
    std::unique_ptr<MainWindow> window;
    FakePrompts prompts;
};

// The list after loading: index 0 is the last line of the newest file.
const EventRecord kA{localSeconds(12, 0, 0), "Local7.Debug", "10.0.0.1", "link up"};
// An Error event, shown with the "Moderate" image under the default levels; its comma-holding
// message is what the CSV case quotes.
const EventRecord kB{localSeconds(12, 0, 1), "User.Error", "10.0.0.2", "disk, full"};
// Its priority and host both hold "mail", so searches for "mail" in any case match it.
const EventRecord kC{localSeconds(12, 0, 2), "Mail.Notice", "mail", "queued"};

TEST_F(EventsPage, PatternChangesShowOnEveryRowEachTimeThePageIsShown) {
    start({{"2026-12-07.log", {kA, kB}}});
    window->showPage(kHomePage);
    app.state().setDateFormat(QStringLiteral("HH:mm"));
    app.state().setDateFormat(QStringLiteral("yyyy/MM/dd HH.mm.ss AM/PM"));
    for (int showing = 0; showing < 2; ++showing) {
        window->showPage(kScanPage);
        EXPECT_EQ(cell(0, EventTableModel::DateColumn), "2026/12/07 12.00.01 PM") << showing;
        EXPECT_EQ(cell(1, EventTableModel::DateColumn), "2026/12/07 12.00.00 PM") << showing;
        window->showPage(kHomePage);
    }
}

// Under the default levels the Error row shows "Moderate" and the Debug row "Normal". After the
// levels are set to Debug 2 and Error 0 while the page is hidden, the Error row turns "Normal" and
// the Debug row "Severe" once the page is shown again.
TEST_F(EventsPage, ImagesFollowALevelChangeWhenThePageIsShown) {
    start({{"2026-12-07.log", {kA, kB}}});
    auto image = [&](int row) {
        return table().model()->index(row, 0).data(EventTableModel::ImageNameRole).toString();
    };
    EXPECT_EQ(image(0), "Moderate"); // Error
    EXPECT_EQ(image(1), "Normal");   // Debug
    EXPECT_FALSE(table().model()->index(1, 0).data(Qt::DecorationRole).value<QIcon>().isNull());

    window->showPage(kHomePage);
    SeverityLevels levels = app.state().levels();
    levels[static_cast<std::size_t>(Severity::Debug)] = 2;
    levels[static_cast<std::size_t>(Severity::Error)] = 0;
    app.state().setLevels(levels);
    window->showPage(kScanPage);
    EXPECT_EQ(image(0), "Normal");
    EXPECT_EQ(image(1), "Severe");
}

// Builds the line an export writes for an event: its date as kPattern shows it, then priority,
// host and message, each after separator. The time is picked by comparing Date with kA and kB;
// every other record gets kC's time.
std::string shownLine(const EventRecord& e, char separator) {
    const std::string date = "2026-12-07 " + std::string(e.Date == kA.Date   ? "12:00:00"
                                                         : e.Date == kB.Date ? "12:00:01"
                                                                             : "12:00:02");
    std::string line = date;
    for (const auto* field : {&e.Priority, &e.Host, &e.Message}) {
        line += separator;
        line += *field;
    }
    return line;
}

// One export run: rows to select, the answer for the no-selection box, the file extension that
// picks the format, and the expected lines, where nullopt means no file may appear.
struct ExportCase {
    const char* name;
    std::vector<int> selected;
    bool checkAll;
    const char* extension;
    std::optional<std::vector<std::string>> expected; // no file at all
};
// Lets gtest name each case by its name in failure output.
void PrintTo(const ExportCase& c, std::ostream* out) {
    *out << c.name;
}

class EventsExport : public EventsPage, public ::testing::WithParamInterface<ExportCase> {};

// Rows are selected here without setting a current index, so the export must go by the selection
// alone.
TEST_P(EventsExport, WritesTheTitlesAndTheCellsAsShown) {
    const ExportCase& c = GetParam();
    start({{"2026-12-07.log", {kA, kB, kC}}});
    prompts.checkBox = c.checkAll;
    const std::string file = std::string("export.") + c.extension;
    prompts.fileName = QString::fromStdString(store.file(file));
    table().clearSelection();
    for (int row : c.selected) {
        table().selectionModel()->select(table().model()->index(row, 0),
                                         QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    scan().exportEvents();

    // The page stopped at the no-selection alert, before any file dialog.
    if (!c.expected) {
        EXPECT_FALSE(store.read(file));
        EXPECT_EQ(prompts.fileDialogs, 0);
        return;
    }
    // Lines follow list order, not selection order: selecting rows 2 and 0 gives kC then kA, since
    // kC is the newest and lists first.
    EXPECT_EQ(store.lines(file), *c.expected);
}

const char kTab = '\t';

// The cases cover nothing selected with the box unchecked and checked, two rows selected out of
// order, and a CSV export of one row.
INSTANTIATE_TEST_SUITE_P(
    Cases, EventsExport,
    ::testing::Values(
        ExportCase{"NoSelectionBoxUnchecked", {}, false, "txt", std::nullopt},
        ExportCase{"NoSelectionBoxChecked",
                   {},
                   true,
                   "txt",
                   std::vector<std::string>{"Date\tPriority\tHost\tMessage", shownLine(kC, kTab),
                                            shownLine(kB, kTab), shownLine(kA, kTab)}},
        ExportCase{"TwoRowsSelected",
                   {2, 0},
                   false,
                   "txt",
                   std::vector<std::string>{"Date\tPriority\tHost\tMessage", shownLine(kC, kTab),
                                            shownLine(kA, kTab)}},
        // The message holding a comma is quoted, so the line keeps four fields.
        ExportCase{"CsvCommaInMessage",
                   {1},
                   false,
                   "csv",
                   std::vector<std::string>{"Date,Priority,Host,Message",
                                            "2026-12-07 12:00:01,User.Error,10.0.0.2,\"disk, full\""}}),
    test::NameOf{});

// The old file holds 5000 bytes, more than the new export, so the check shows the file is cut to
// the new content rather than written over in place.
TEST_F(EventsPage, ExportReplacesAnExistingFileWhole) {
    start({{"2026-12-07.log", {kA}}});
    store.write("export.txt", std::string(5000, 'z') + "\n");
    prompts.fileName = QString::fromStdString(store.file("export.txt"));
    select({0});
    scan().exportEvents();
    EXPECT_EQ(store.lines("export.txt"),
              (std::vector<std::string>{"Date\tPriority\tHost\tMessage", shownLine(kA, kTab)}));
}

// What a page reports as failed reaches the user in the console's box, with the reason below.
TEST(EventsAlerts, AFailureShowsInABoxTitledKestrelpoint) {
    // Built without a parent, so the box can be checked without any window.
    auto box =
        makeNoticeBox(nullptr, QMessageBox::Warning, QStringLiteral("The events could not be exported."),
                      QStringLiteral("/tmp/x.txt: Permission denied"));
    EXPECT_EQ(box->windowTitle(), "Kestrelpoint");
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->text(), "The events could not be exported.");
    EXPECT_EQ(box->informativeText(), "/tmp/x.txt: Permission denied");
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
}

// Both alert titles must yield the same texts, with the check box starting unchecked so acting on
// all events needs an explicit choice.
TEST(EventsAlerts, CarryTheExactTexts) {
    for (const char* box : {"Export all events", "Delete all events"}) {
        auto alert = DialogPrompts::makeNoSelectionAlert(nullptr, QString::fromLatin1(box));
        EXPECT_EQ(alert->windowTitle(), "Kestrelpoint");
        EXPECT_EQ(alert->text(), "No events selected");
        EXPECT_EQ(alert->informativeText(), "Please select specific events or check all events.");
        ASSERT_NE(alert->checkBox(), nullptr);
        EXPECT_EQ(alert->checkBox()->text(), box);
        EXPECT_FALSE(alert->checkBox()->isChecked());
    }
    struct Confirmation {
        bool all;
        const char* text;
        const char* informative;
    };
    // Each confirmation has two buttons, and the default one is "Yes" with the Yes role.
    for (const Confirmation& c :
         {Confirmation{false, "Are you sure you want to delete selected events?",
                       "By clicking 'Yes' you will permanently delete selected events."},
          Confirmation{true, "Are you sure you want to delete all events?",
                       "By clicking 'Yes' you will permanently delete all events."}}) {
        auto alert = DialogPrompts::makeDeleteConfirmation(nullptr, c.all);
        EXPECT_EQ(alert->windowTitle(), "Kestrelpoint");
        EXPECT_EQ(alert->text(), c.text);
        EXPECT_EQ(alert->informativeText(), c.informative);
        const QList<QAbstractButton*> buttons = alert->buttons();
        ASSERT_EQ(buttons.size(), 2);
        EXPECT_EQ(alert->defaultButton()->text(), "Yes");
        EXPECT_EQ(alert->buttonRole(alert->defaultButton()), QMessageBox::YesRole);
    }
    // A name without a suffix gets the one from the chosen filter's pattern; a name that already
    // ends in ".CSV" is kept as written even under the tab-separated filter.
    EXPECT_EQ(DialogPrompts::withExportSuffix("/tmp/out", "Text, comma-separated (*.csv)"), "/tmp/out.csv");
    EXPECT_EQ(DialogPrompts::withExportSuffix("/tmp/out.CSV", "Text, tab-separated (*.txt)"), "/tmp/out.CSV");
}

// The file holds kA, kB, kA, so rows 0 and 2 both show kA. Deleting row 0 must remove exactly one
// of the two identical lines, leaving kB then kA, and the Debug counter falls from 2 to 1. The row
// was selected, so no no-selection alert appears, and the selection is cleared afterwards.
TEST_F(EventsPage, DeletingOneOfTwoIdenticalRowsTakesExactlyOneLine) {
    start({{"2026-12-07.log", {kA, kB, kA}}});
    select({0});
    scan().deleteEvents();

    EXPECT_EQ(prompts.confirmations, std::vector<bool>{false});
    EXPECT_TRUE(prompts.checkBoxTitles.isEmpty());
    EXPECT_EQ(store.lines("2026-12-07.log"),
              (std::vector<std::string>{storeLine(kB).substr(0, storeLine(kB).size() - 1),
                                        storeLine(kA).substr(0, storeLine(kA).size() - 1)}));
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(app.state().counter(Severity::Debug), 1);
    EXPECT_FALSE(table().selectionModel()->hasSelection());
}

// Two day files plus a file that is not part of the store. Deleting all events removes the day
// files themselves but leaves notes.txt, and every severity counter ends at zero.
TEST_F(EventsPage, DeletingAllEventsEmptiesTheStoreAndTheCounters) {
    start({{"2026-12-07.log", {kA, kB}}, {"2026-12-08.log", {kC, kA}}});
    store.write("notes.txt", "not part of the store\n");
    prompts.checkBox = true;
    scan().deleteEvents();

    EXPECT_EQ(prompts.checkBoxTitles, QStringList{"Delete all events"});
    EXPECT_EQ(prompts.confirmations, std::vector<bool>{true});
    EXPECT_TRUE(store.allLines().empty());
    EXPECT_FALSE(store.read("2026-12-07.log"));
    EXPECT_FALSE(store.read("2026-12-08.log"));
    EXPECT_TRUE(store.read("notes.txt"));
    EXPECT_EQ(rows(), 0);
    for (std::size_t i = 0; i < kSeverityCount; ++i) {
        EXPECT_EQ(app.state().counters()[i], 0) << i;
    }
}

// A stored line without its line feed, as TempStore::lines gives it.
std::string chomp(const std::string& line) {
    return line.substr(0, line.size() - 1);
}

// With a search, the page acts on what it lists: the label counts both, deleting "all" takes the
// listed events only, and a selected row is the listed event, not the row at that place in the
// whole list.
TEST_F(EventsPage, ASearchListsCountsAndDeletesOnlyTheMatchingEvents) {
    // A second mail event, newer than kC, so a "mail" search lists it first.
    const EventRecord kD{localSeconds(12, 0, 3), "Mail.Notice", "mail", "sent"};
    start({{"2026-12-07.log", {kA, kB, kC, kD}}});
    auto shown = [&] { return window->findChild<QLabel*>("eventsShown")->text().toStdString(); };
    EXPECT_EQ(shown(), "4 of 4 events");

    // "MAIL" matches kC and kD through priority and host in any case, so two of four rows stay,
    // with kD's "sent" first.
    scan().searchField()->setText("MAIL");
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(cell(0, EventTableModel::MessageColumn), "sent");
    EXPECT_EQ(shown(), "2 of 4 events");

    // Row 1 of the searched list is kC "queued", while row 1 of the whole list would be kC only by
    // chance; the lines left, kA, kB and kD, show kC was taken.
    select({1});
    scan().deleteEvents();
    EXPECT_EQ(store.lines("2026-12-07.log"),
              (std::vector<std::string>{chomp(storeLine(kA)), chomp(storeLine(kB)), chomp(storeLine(kD))}));
    EXPECT_EQ(shown(), "1 of 3 events");

    // One of the two added events is a mail event and lists, making "2 of 5"; the other is not
    // listed.
    app.state().applyBatch({{StoreChange::Kind::Set, localSeconds(12, 1, 0), "Mail.Info", "mail", "bounced"},
                            {StoreChange::Kind::Set, localSeconds(12, 1, 1), "User.Info", "web01", "up"}});
    EXPECT_EQ(cell(0, EventTableModel::MessageColumn), "bounced");
    EXPECT_EQ(shown(), "2 of 5 events");

    // Deleting all under the search takes the two listed events only, so the file keeps kA and kB
    // and the label counts the three events left.
    prompts.checkBox = true;
    table().clearSelection();
    scan().deleteEvents();
    EXPECT_EQ(store.lines("2026-12-07.log"),
              (std::vector<std::string>{chomp(storeLine(kA)), chomp(storeLine(kB))}));
    EXPECT_EQ(rows(), 0);
    EXPECT_EQ(shown(), "0 of 3 events");
}

// A "Reload" from the server reads the store again: an event whose notification was lost appears,
// and the search and the selection stay.
TEST_F(EventsPage, AReloadShowsTheMissedEventAndKeepsTheSearchAndTheSelection) {
    const EventRecord kD{localSeconds(12, 0, 3), "Mail.Notice", "mail", "sent"};
    start({{"2026-12-07.log", {kA, kB, kC, kD}}});
    // The search lists kD "sent" and kC "queued"; kMissed is written straight to the file, so the
    // page learns of it only through the reload.
    scan().searchField()->setText("mail");
    ASSERT_EQ(rows(), 2);
    select({1}); // "queued"
    const EventRecord kMissed{localSeconds(12, 0, 4), "Mail.Info", "mail", "missed"};
    store.writeEvents("2026-12-07.log", {kA, kB, kC, kD, kMissed});

    QSignalSpy loaded(&app, &AppDelegate::storeLoaded);
    app.state().applyBatch({{StoreChange::Kind::Reload, "", "", "", ""}});
    ASSERT_TRUE(loaded.wait(10000));
    // finishScan and processEvents let the reloaded list and its queued updates reach the table
    // before the checks.
    scan().model()->finishScan();
    QCoreApplication::processEvents();

    EXPECT_EQ(scan().searchField()->text(), "mail");
    // The newest event, "missed", now lists first, so "queued" has moved from row 1 to row 2 and
    // the selection must have followed the event, not the row number.
    ASSERT_EQ(rows(), 3);
    EXPECT_EQ(cell(0, EventTableModel::MessageColumn), "missed");
    const QModelIndexList selected = table().selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(cell(selected.front().row(), EventTableModel::MessageColumn), "queued");
}

TEST_F(EventsPage, LevelTogglesAndTheTimeRangeNarrowTheList) {
    // Dates are taken from the current time, so one event is two days old and the other one minute
    // old, whatever day the test runs.
    const EventRecord old{std::to_string(std::time(nullptr) - 2 * 24 * 3600), "User.Error", "10.0.0.9",
                          "old"};
    const EventRecord recent{std::to_string(std::time(nullptr) - 60), "Local7.Debug", "10.0.0.9", "recent"};
    start({{"2026-12-07.log", {old, recent}}});
    // With "eventsNormal" unchecked the Debug event, shown under the "Normal" image, drops out and
    // only the old Error event lists.
    window->findChild<QCheckBox*>("eventsNormal")->setChecked(false);
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, EventTableModel::MessageColumn), "old");
    window->findChild<QCheckBox*>("eventsNormal")->setChecked(true);
    // With the toggle back on, the range alone decides, and it drops the two-day-old event.
    window->findChild<QComboBox*>("eventsRange")->setCurrentIndex(2); // last day
    ASSERT_EQ(rows(), 1);
    EXPECT_EQ(cell(0, EventTableModel::MessageColumn), "recent");
}

TEST_F(EventsPage, CtrlFFocusesTheSearchAndEscapeClearsIt) {
    start({{"2026-12-07.log", {kA, kB}}});
    // The window must be active for the Ctrl+F shortcut to reach it; focus goes to the table first
    // so the check shows the shortcut moved it.
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    table().setFocus();
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    ASSERT_TRUE(scan().searchField()->hasFocus());
    // "disk" matches only kB's message, leaving one row; Escape empties the field and both rows
    // list again.
    QTest::keyClicks(scan().searchField(), "disk");
    EXPECT_EQ(rows(), 1);
    QTest::keyClick(scan().searchField(), Qt::Key_Escape);
    EXPECT_TRUE(scan().searchField()->text().isEmpty());
    EXPECT_EQ(rows(), 2);
}

// The display pattern must not decide which lines go: with a pattern without seconds, rows of one
// minute show the same text, yet each selected row's own line is deleted.
TEST_F(EventsPage, DeletingWithAPatternWithoutSecondsStillTakesTheLines) {
    // Same minute as kA but thirty seconds later, so under "HH:mm" both show the same date text.
    const EventRecord sameMinute{localSeconds(12, 0, 30), "Local7.Debug", "10.0.0.1", "link up"};
    start({{"2026-12-07.log", {kA, sameMinute, kC}}}, QStringLiteral("HH:mm"));
    ASSERT_EQ(cell(1, EventTableModel::DateColumn), cell(2, EventTableModel::DateColumn));
    // Rows run kC, sameMinute, kA; row 1 is sameMinute, and only its line may go while kA's stays,
    // so the Debug counter falls from 2 to 1.
    select({1});
    scan().deleteEvents();

    const std::string a = storeLine(kA);
    const std::string c = storeLine(kC);
    EXPECT_EQ(store.lines("2026-12-07.log"),
              (std::vector<std::string>{a.substr(0, a.size() - 1), c.substr(0, c.size() - 1)}));
    EXPECT_EQ(app.state().counter(Severity::Debug), 1);
}

// One refused deletion: whether a row is selected, the answer for the no-selection box and the
// answer to the confirmation.
struct RefusalCase {
    const char* name;
    bool selectRow;
    bool checkAll;
    bool yes;
};
void PrintTo(const RefusalCase& c, std::ostream* out) {
    *out << c.name;
}

class EventsDeletionRefused : public EventsPage, public ::testing::WithParamInterface<RefusalCase> {};

// Compares every store line, the row count and the Error counter against the state before the
// call.
TEST_P(EventsDeletionRefused, ChangesNothing) {
    start({{"2026-12-07.log", {kA, kB}}});
    const auto before = store.allLines();
    if (GetParam().selectRow) {
        select({0});
    }
    prompts.checkBox = GetParam().checkAll;
    prompts.yes = GetParam().yes;
    scan().deleteEvents();
    EXPECT_EQ(store.allLines(), before);
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(app.state().counter(Severity::Error), 1);
}

// Cases: no selection with the box left unchecked, the box checked but the confirmation answered
// no, and a selected row with the confirmation answered no.
INSTANTIATE_TEST_SUITE_P(Answers, EventsDeletionRefused,
                         ::testing::Values(RefusalCase{"NoSelectionBoxUnchecked", false, false, true},
                                           RefusalCase{"AllAnsweredNo", false, true, false},
                                           RefusalCase{"SelectedAnsweredNo", true, false, false}),
                         test::NameOf{});

// A deletion the store refuses, wholly or for one file: the rows whose lines stay in the store
// stay in the list, the counters follow the list, and the user is told which file and why.
struct DeletionFailure {
    // make prepares the store to fail, why builds the expected reason text from the store's paths,
    // and the rest is what must remain afterwards.
    const char* name;
    std::function<void(const TempStore&)> make;
    std::function<QString(const TempStore&)> why;
    int rowsLeft;
    SeverityCounts countersLeft;
    std::vector<std::string> linesLeft; // of every store file, in name order
};

// The "path: reason" form each file's failure takes in a notice.
QString failed(const std::string& path, const char* error) {
    return QString::fromStdString(path) + ": " + error;
}

std::string withoutFeed(const EventRecord& e) {
    const std::string line = storeLine(e);
    return line.substr(0, line.size() - 1);
}

// Severities not in the list stay zero; a severity listed twice keeps its last count.
SeverityCounts counts(std::initializer_list<std::pair<Severity, std::int64_t>> list) {
    SeverityCounts result{};
    for (const auto& [severity, count] : list) {
        result[static_cast<std::size_t>(severity)] = count;
    }
    return result;
}

class EventsDeletionFails : public EventsPage, public ::testing::WithParamInterface<DeletionFailure> {};

TEST_P(EventsDeletionFails, KeepsTheRowsTheStoreKeepsAndSaysWhy) {
    const DeletionFailure& c = GetParam();
    start({{"2026-12-07.log", {kA, kB}}, {"2026-12-08.log", {kC}}});
    std::vector<std::pair<QString, QString>> notices;
    scan().setFailureNotice(
        [&](const QString& message, const QString& why) { notices.emplace_back(message, why); });
    c.make(store);
    // All events are chosen, so both day files take part in the deletion.
    prompts.checkBox = true; // every event
    {
        const test::OwnerPermissions owner;
        scan().deleteEvents();
    }

    // One notice for the whole deletion, even when two files fail. Its detail begins with the
    // per-file reasons, one per line, before a blank line; the "sudo " hint is present exactly
    // when a reason is "Permission denied".
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "Some events could not be deleted; they are still listed.");
    // Each file's failure, then, for a refusal, once what the user can do about it.
    const QString why = c.why(store);
    EXPECT_EQ(notices[0].second.section(QStringLiteral("\n\n"), 0, 0), why);
    EXPECT_EQ(notices[0].second.contains(QStringLiteral("sudo ")),
              why.contains(QStringLiteral("Permission denied")))
        << notices[0].second.toStdString();
    EXPECT_EQ(rows(), c.rowsLeft);
    EXPECT_EQ(app.state().counters(), c.countersLeft);
    // The case that puts a plain file where the store's directory was leaves no directory, so its
    // lines are not compared.
    if (std::filesystem::is_directory(store.path())) { // else there is no store to look at
        EXPECT_EQ(store.allLines(), c.linesLeft);
    }
}

// In a read-only directory neither file's lines can be deleted, so all three rows and counters
// stay and both files are named. With only the second day file unreadable, the first file's two
// events go and kC alone stays, with Notice at 1. With the directory replaced by a file, a single
// reason names the path.
INSTANTIATE_TEST_SUITE_P(
    Causes, EventsDeletionFails,
    ::testing::Values(
        DeletionFailure{"ReadOnlyDataDirectory",
                        [](const TempStore& s) { ASSERT_EQ(::chmod(s.path().c_str(), 0555), 0); },
                        [](const TempStore& s) {
                            return failed(s.file("2026-12-07.log"), "Permission denied") + "\n" +
                                   failed(s.file("2026-12-08.log"), "Permission denied");
                        },
                        3,
                        counts({{Severity::Debug, 1}, {Severity::Error, 1}, {Severity::Notice, 1}}),
                        {withoutFeed(kA), withoutFeed(kB), withoutFeed(kC)}},
        DeletionFailure{
            "OneDayFileUnreadable",
            [](const TempStore& s) { ASSERT_EQ(::chmod(s.file("2026-12-08.log").c_str(), 0), 0); },
            [](const TempStore& s) { return failed(s.file("2026-12-08.log"), "Permission denied"); },
            1,
            counts({{Severity::Notice, 1}}),
            {withoutFeed(kC)}},
        DeletionFailure{"DataDirectoryReplacedByAFile",
                        [](const TempStore& s) {
                            std::filesystem::remove_all(s.path());
                            std::ofstream(s.path()) << "";
                        },
                        [](const TempStore& s) { return failed(s.path(), "Not a directory"); },
                        3,
                        counts({{Severity::Debug, 1}, {Severity::Error, 1}, {Severity::Notice, 1}}),
                        {}}),
    test::NameOf{});

// An export the file system refuses leaves no file, changes no row and says which file and why.
struct ExportFailure {
    // target prepares and returns a path the export will fail on; why is the reason text expected
    // after that path.
    const char* name;
    std::function<std::string(const TempStore&)> target; // made ready to fail
    const char* why;
};

class EventsExportFails : public EventsPage, public ::testing::WithParamInterface<ExportFailure> {};

// The box is checked so the export goes past the no-selection alert to the file system; the notice
// detail must be exactly "path: reason", no regular file may remain at the target and the list
// keeps its rows.
TEST_P(EventsExportFails, SaysWhyAndWritesNothing) {
    start({{"2026-12-07.log", {kA, kB}}});
    std::vector<std::pair<QString, QString>> notices;
    scan().setFailureNotice(
        [&](const QString& message, const QString& why) { notices.emplace_back(message, why); });
    const std::string target = GetParam().target(store);
    prompts.checkBox = true;
    prompts.fileName = QString::fromStdString(target);
    {
        const test::OwnerPermissions owner;
        scan().exportEvents();
    }

    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "The events could not be exported.");
    EXPECT_EQ(notices[0].second, failed(target, GetParam().why));
    EXPECT_FALSE(std::filesystem::is_regular_file(target));
    EXPECT_EQ(rows(), 2);
}

// Cases: a file inside a directory without write permission, a path that goes below a regular
// file, and a target that is itself a directory.
INSTANTIATE_TEST_SUITE_P(Targets, EventsExportFails,
                         ::testing::Values(ExportFailure{"InAReadOnlyDirectory",
                                                         [](const TempStore& s) {
                                                             std::filesystem::create_directory(s.file("ro"));
                                                             ::chmod(s.file("ro").c_str(), 0555);
                                                             return s.file("ro/export.txt");
                                                         },
                                                         "Permission denied"},
                                           ExportFailure{"BelowAFile",
                                                         [](const TempStore& s) {
                                                             s.write("plain", "");
                                                             return s.file("plain/export.txt");
                                                         },
                                                         "Not a directory"},
                                           ExportFailure{"ADirectory",
                                                         [](const TempStore& s) {
                                                             std::filesystem::create_directory(
                                                                 s.file("out.csv"));
                                                             return s.file("out.csv");
                                                         },
                                                         "Filename refers to a directory"}),
                         test::NameOf{});

// Wraps one event as a single change of the given kind, carrying its date, priority, host and
// message.
std::vector<StoreChange> notification(StoreChange::Kind kind, const EventRecord& e) {
    return {{kind, e.Date, e.Priority, e.Host, e.Message}};
}

// kC was never loaded, so its removal finds no row: the count stays two and no counter changes,
// Notice staying at 0.
TEST_F(EventsPage, RemoveForAnUnlistedEventChangesNothing) {
    start({{"2026-12-07.log", {kA, kB}}});
    app.state().applyBatch(notification(StoreChange::Kind::Remove, kC));
    EXPECT_EQ(rows(), 2);
    EXPECT_EQ(app.state().counter(Severity::Notice), 0);
    EXPECT_EQ(app.state().counter(Severity::Debug), 1);
}

// Only one of the two kA rows goes. Which one is not checked, so the remaining messages are sorted
// before comparing.
TEST_F(EventsPage, RemoveForATwiceListedEventTakesOneCopy) {
    start({{"2026-12-07.log", {kA, kB, kA}}});
    app.state().applyBatch(notification(StoreChange::Kind::Remove, kA));
    ASSERT_EQ(rows(), 2);
    EXPECT_EQ(app.state().counter(Severity::Debug), 1);
    QStringList messages{cell(0, EventTableModel::MessageColumn), cell(1, EventTableModel::MessageColumn)};
    messages.sort();
    EXPECT_EQ(messages, (QStringList{"disk, full", "link up"}));
}

struct StepCase {
    const char* name;
    int rows;
    int selected;
    bool upEnabled;
    bool downEnabled;
};
void PrintTo(const StepCase& c, std::ostream* out) {
    *out << c.name;
}

class EventDetailButtons : public EventsPage, public ::testing::WithParamInterface<StepCase> {};

TEST_P(EventDetailButtons, FollowThePlaceOfTheSelectedRow) {
    const StepCase& c = GetParam();
    std::vector<EventRecord> events{kA, kB, kC};
    // Keeps the first c.rows events, so the single-row case lists kA alone.
    events.resize(static_cast<std::size_t>(c.rows));
    start({{"2026-12-07.log", events}});
    select({c.selected});
    // Opens the detail for the current row that select set; the up button is disabled on the first
    // row and the down button on the last.
    scan().doubleClickTable();
    ScanViewEvent* detail = scan().eventWindow();
    ASSERT_NE(detail, nullptr);
    EXPECT_EQ(detail->windowTitle(), "Kestrelpoint Event");
    EXPECT_EQ(detail->upButton()->isEnabled(), c.upEnabled);
    EXPECT_EQ(detail->downButton()->isEnabled(), c.downEnabled);
    EXPECT_EQ(detail->shown().message, cell(c.selected, EventTableModel::MessageColumn));
}

INSTANTIATE_TEST_SUITE_P(Places, EventDetailButtons,
                         ::testing::Values(StepCase{"Top", 3, 0, false, true},
                                           StepCase{"Middle", 3, 1, true, true},
                                           StepCase{"Bottom", 3, 2, true, false},
                                           StepCase{"SingleRow", 1, 0, false, false}),
                         test::NameOf{});

TEST_F(EventsPage, SteppingDownTwiceFromTheTopReachesTheLastRowAndMovesTheSelection) {
    start({{"2026-12-07.log", {kA, kB, kC}}});
    // Row 0 is kC, the newest; two steps down reach row 2, kA, whose fields the detail shows with
    // kPattern's date, and the table's selection moves with each step.
    select({0});
    scan().doubleClickTable();
    ScanViewEvent* detail = scan().eventWindow();
    ASSERT_NE(detail, nullptr);
    detail->downButton()->click();
    detail->downButton()->click();

    EXPECT_EQ(detail->shown().message, "link up");
    EXPECT_EQ(detail->shown().date, "2026-12-07 12:00:00");
    EXPECT_EQ(detail->shown().priority, "Local7.Debug");
    EXPECT_EQ(detail->shown().host, "10.0.0.1");
    EXPECT_FALSE(detail->downButton()->isEnabled());
    EXPECT_TRUE(detail->upButton()->isEnabled());
    const QModelIndexList selected = table().selectionModel()->selectedRows();
    ASSERT_EQ(selected.size(), 1);
    EXPECT_EQ(selected.constFirst().row(), 2);
}

// With nothing selected no detail window is made and eventWindow stays null.
TEST_F(EventsPage, DoubleClickWithoutSelectionOpensNothing) {
    start({{"2026-12-07.log", {kA}}});
    table().clearSelection();
    scan().doubleClickTable();
    EXPECT_EQ(scan().eventWindow(), nullptr);
}

TEST(EventDetail, OpenedForOneEventHasNoSteppingButtons) {
    QWidget owner;
    // Opened for one event, not from the list; owner is its Qt parent and deletes it when the test
    // ends.
    auto* detail =
        new ScanViewEvent(EventTexts{"2026-12-07 12:00:00", "Local7.Debug", "h", "whole message"}, &owner);
    detail->show();
    EXPECT_FALSE(detail->upButton()->isVisible());
    EXPECT_FALSE(detail->downButton()->isVisible());
    EXPECT_EQ(detail->shown().message, "whole message");
}

TEST_F(EventsPage, TestButtonSendsTheTestMessageToTheConfiguredPort) {
    start({});
    // A UDP socket bound to loopback with port 0, so the system picks a free port, which
    // getsockname then reads back.
    UniqueFd receiver(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    ASSERT_TRUE(receiver);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(receiver.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(receiver.get(), reinterpret_cast<sockaddr*>(&address), &length), 0);
    // The previous value is kept so the variable can be restored, or unset if it was not set
    // before, once the click has been made.
    const QByteArray previous = qgetenv("KESTRELPOINT_PORT");
    qputenv("KESTRELPOINT_PORT", QByteArray::number(ntohs(address.sin_port)));

    window->findChild<QPushButton*>(QStringLiteral("testButton"))->click();

    if (previous.isNull()) {
        qunsetenv("KESTRELPOINT_PORT");
    } else {
        qputenv("KESTRELPOINT_PORT", previous);
    }
    // Waits up to five seconds for the datagram; a failed recv gives an empty text instead of a
    // negative length.
    pollfd ready{receiver.get(), POLLIN, 0};
    ASSERT_EQ(::poll(&ready, 1, 5000), 1);
    char buffer[256];
    const ssize_t n = ::recv(receiver.get(), buffer, sizeof buffer, 0);
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max<ssize_t>(n, 0))),
              "<191>Brindlecove Kestrelpoint - Test message");
}

// Each link opens its settings page and records the events page as that page's parentTab; showPage
// returns to the events page between the two clicks.
TEST_F(EventsPage, LinksOpenTheSettingsPagesThatReturnHere) {
    start({});
    window->findChild<QPushButton*>(QStringLiteral("scanOptions"))->click();
    EXPECT_EQ(window->currentPage(), kOptionsPage);
    EXPECT_EQ(window->page(kOptionsPage)->parentTab(), kScanPage);
    window->showPage(kScanPage);
    window->findChild<QPushButton*>(QStringLiteral("scanActions"))->click();
    EXPECT_EQ(window->currentPage(), kActionsPage);
    EXPECT_EQ(window->page(kActionsPage)->parentTab(), kScanPage);
}

} // namespace
} // namespace kp
