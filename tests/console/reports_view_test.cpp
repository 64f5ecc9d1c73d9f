/*
 * Tests the console's reports page and its builder on a temporary store of two day files. The
 * fixture builds a MainWindow over the store and routes the page's questions to FakePrompts, so
 * export and print get file names without dialogs. It drives the page through its combos and
 * buttons, then reads the table model back as text rows. Most tests build a report, expand or
 * collapse groups, and compare the rows shown. The last two call ReportBuilder::build directly
 * with a stop flag, and GroupHeadings checks the heading text alone.
 */
#include "CaseName.h"
#include "OwnerPermissions.h"
#include "TempStore.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/ReportBuilder.h"
#include "core/ReportModel.h"
#include "core/UserPrompts.h"
#include "pages/ReportsView.h"

#include <QAbstractItemModelTester>
#include <QComboBox>
#include <QPrinter>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kp {
namespace {

using testing::TempStore;

// Answers the page's questions without dialogs. The no-events and deletion questions answer false,
// and export gets whatever fileName holds. choosePrinter succeeds only when pdf is set, and then
// points the printer at that path in PDF format; with pdf empty the page gets no printer.
struct FakePrompts : UserPrompts {
    QString fileName;
    QString pdf;
    bool noEventsSelected(QWidget*, const QString&) override { return false; }
    bool confirmDeletion(QWidget*, bool) override { return false; }
    QString exportFileName(QWidget*) override { return fileName; }
    bool choosePrinter(QWidget*, QPrinter& printer) override {
        if (pdf.isEmpty()) {
            return false;
        }
        printer.setOutputFormat(QPrinter::PdfFormat);
        printer.setOutputFileName(pdf);
        return true;
    }
};

// Seconds since the epoch, as text, for a local time in December 2026 (tm_mon counts from 0, so 11
// is December). tm_isdst -1 lets mktime decide daylight saving, so the page, showing local time,
// reads back the same hour, e.g. 12:00:00.
std::string localSeconds(int day, int hour, int minute, int second) {
    std::tm tm{};
    tm.tm_year = 2026 - 1900;
    tm.tm_mon = 11;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_isdst = -1;
    return std::to_string(static_cast<long long>(std::mktime(&tm)));
}

// Three events on the 7th, one second apart, and one on the 8th. alpha and beta each have two, and
// "link up" and "disk full" each occur twice, which gives every by-host and by-message group 2 of
// 4, i.e. 50 %.
const EventRecord kFirst{localSeconds(7, 12, 0, 0), "Local7.Debug", "alpha", "link up"};
const EventRecord kSecond{localSeconds(7, 12, 0, 1), "User.Error", "beta", "disk full"};
const EventRecord kThird{localSeconds(7, 12, 0, 2), "Mail.Notice", "alpha", "disk full"};
const EventRecord kNextDay{localSeconds(8, 9, 0, 0), "Local7.Debug", "beta", "link up"};

// The reports page of a console on a store of two day files, one line of which has no message.
class ReportsPage : public ::testing::Test {
protected:
    void SetUp() override {
        // The third line is written by hand, with host gamma and an empty message field. The tests
        // expect it in no group and outside the totals, which is why the shares are counted out of
        // 4.
        store.write("2026-12-07.log", storeLine(kFirst) + storeLine(kSecond) + kFirst.Date +
                                          ",User.Error,gamma,\n" + storeLine(kThird));
        store.writeEvents("2026-12-08.log", {kNextDay});
        // A format down to the second gives every event a distinct date text; ReportsByDate sets
        // its own format before building.
        app.state().setDateFormat(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        window = std::make_unique<MainWindow>(app);
        reports().setPrompts(prompts);
        window->showPage(kReportsPage);
    }

    // window->page gives a generic page; the cast relies on the reports page being a ReportsView.
    ReportsView& reports() const { return *static_cast<ReportsView*>(window->page(kReportsPage)); }
    const QAbstractItemModel& table() const { return *reports().tableView()->model(); }

    // Chooses the kind by combo index, since Report::Kind values serve as indices, and the filter
    // by its text. It then lets the page react as it does to a selection, clicks Display, and
    // waits up to 10 s for reportReady, since the build runs on another thread. A failed ASSERT
    // here ends only this helper, not the calling test.
    void build(Report::Kind kind, const QString& filter = QStringLiteral("All Logs")) {
        reports().reportName()->setCurrentIndex(kind);
        reports().reportFilter()->setCurrentIndex(reports().reportFilter()->findText(filter));
        reports().reportNameSelected();
        ASSERT_TRUE(reports().reportDisplay()->isEnabled());
        // The spy exists before the click so that an early reportReady is still caught.
        QSignalSpy ready(&reports(), &ReportsView::reportReady);
        reports().reportDisplay()->click();
        ASSERT_TRUE(ready.wait(10000));
    }
    // Every row as shown, cells joined by '|'.
    QStringList rows() const {
        // Group rows carry their heading in column 0 and empty cells elsewhere, e.g. "alpha — 2
        // (50 %)|||" for four columns.
        QStringList result;
        for (int row = 0; row < table().rowCount(); ++row) {
            QStringList cells;
            for (int column = 0; column < table().columnCount(); ++column) {
                cells << table().index(row, column).data().toString();
            }
            result << cells.join(QLatin1Char('|'));
        }
        return result;
    }

    TempStore store;
    AppDelegate app{ConsolePaths::inDirectory(store.path())};
    std::unique_ptr<MainWindow> window;
    FakePrompts prompts;
};

TEST_F(ReportsPage, TheFilterOffersAllLogsAndEachDayFile) {
    QStringList items;
    for (int i = 0; i < reports().reportFilter()->count(); ++i) {
        items << reports().reportFilter()->itemText(i);
    }
    // The filter lists "All Logs" and then each day file's date without ".log". Nothing is chosen
    // as the report, so Display stays disabled.
    EXPECT_EQ(items, (QStringList{"All Logs", "2026-12-07", "2026-12-08"}));
    EXPECT_EQ(reports().reportFilter()->currentText(), "All Logs");
    EXPECT_EQ(reports().reportName()->currentIndex(), -1);
    EXPECT_FALSE(reports().reportDisplay()->isEnabled());
}

TEST_F(ReportsPage, GroupsByHostExpandAndCollapseExactlyTheirEvents) {
    build(Report::ByHost);
    // In Fatal mode the tester aborts at the first model inconsistency while expanding and
    // collapsing insert and remove rows.
    QAbstractItemModelTester tester(reports().model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
    EXPECT_EQ(table().headerData(0, Qt::Horizontal).toString(), "Host");
    ASSERT_EQ(rows(), (QStringList{"alpha — 2 (50 %)|||",
                                   "beta — 2 (50 %)|||"})); // the line without a message is in no group

    // Clicking a heading inserts its events below it. Column 0 stays empty in event rows, and the
    // grouping field (host here) is left out of the other columns.
    reports().tableClicked(0);
    EXPECT_EQ(rows(), (QStringList{"alpha — 2 (50 %)|||", "|2026-12-07 12:00:00|Local7.Debug|link up",
                                   "|2026-12-07 12:00:02|Mail.Notice|disk full", "beta — 2 (50 %)|||"}));
    EXPECT_TRUE(table().index(0, 0).data(ReportModel::ExpandedRole).toBool());
    reports().tableClicked(1); // an event row changes nothing
    EXPECT_EQ(rows().size(), 4);

    // Once alpha is open, beta's heading sits at row 3, so tableClicked takes the shown row, not a
    // group number. beta's events span both days, in date order.
    reports().tableClicked(3); // the last group
    EXPECT_EQ(rows().mid(3), (QStringList{"beta — 2 (50 %)|||", "|2026-12-07 12:00:01|User.Error|disk full",
                                          "|2026-12-08 09:00:00|Local7.Debug|link up"}));
    reports().tableClicked(3);
    EXPECT_EQ(rows().size(), 4);
    reports().tableClicked(0);
    EXPECT_EQ(rows(), (QStringList{"alpha — 2 (50 %)|||", "beta — 2 (50 %)|||"}));
    EXPECT_FALSE(table().index(0, 0).data(ReportModel::ExpandedRole).toBool());
}

// A group opens and closes from the keyboard: Space and Return as a click does, "+" and Right open
// it (and leave it open), "-" and Left close it, also from one of its events.
TEST_F(ReportsPage, GroupsOpenAndCloseFromTheKeyboard) {
    build(Report::ByHost);
    QTableView* view = reports().tableView();
    const QStringList collapsed{"alpha — 2 (50 %)|||", "beta — 2 (50 %)|||"};
    auto expanded = [&] { return table().index(0, 0).data(ReportModel::ExpandedRole).toBool(); };
    struct Case {
        Qt::Key open;
        Qt::Key close;
        bool openTwiceStaysOpen;
        int closeFromRow;
    };
    // Space and Return toggle, so one press opens and the next closes. Plus and Right only open,
    // so a second press must leave the group open. The last two cases close from alpha's second
    // event (row 2) and its first (row 1). Every close must put the current index back on the
    // heading at row 0.
    for (const Case& c :
         {Case{Qt::Key_Space, Qt::Key_Space, false, 0}, Case{Qt::Key_Return, Qt::Key_Return, false, 0},
          Case{Qt::Key_Plus, Qt::Key_Minus, true, 0}, Case{Qt::Key_Right, Qt::Key_Left, true, 0},
          Case{Qt::Key_Right, Qt::Key_Left, true, 2}, Case{Qt::Key_Plus, Qt::Key_Minus, true, 1}}) {
        SCOPED_TRACE(QKeySequence(c.open).toString().toStdString());
        ASSERT_EQ(rows(), collapsed);
        view->setCurrentIndex(table().index(0, 0));
        QTest::keyClick(view, c.open);
        EXPECT_TRUE(expanded());
        EXPECT_EQ(rows().size(), 4);
        if (c.openTwiceStaysOpen) {
            QTest::keyClick(view, c.open);
            EXPECT_TRUE(expanded());
        }
        view->setCurrentIndex(table().index(c.closeFromRow, 0));
        QTest::keyClick(view, c.close);
        EXPECT_FALSE(expanded());
        EXPECT_EQ(rows(), collapsed);
        EXPECT_EQ(view->currentIndex().row(), 0);
    }
}

TEST_F(ReportsPage, IdenticalMessagesFromDifferentHostsFormOneGroup) {
    build(Report::ByMessage);
    ASSERT_EQ(rows(), (QStringList{"link up — 2 (50 %)|||", "disk full — 2 (50 %)|||"}));
    // Row 1 is the "disk full" group. With the message as the grouping field, the host takes the
    // last column of its events.
    reports().tableClicked(1);
    EXPECT_EQ(rows().mid(2), (QStringList{"|2026-12-07 12:00:01|User.Error|beta",
                                          "|2026-12-07 12:00:02|Mail.Notice|alpha"}));
}

struct DateGroupCase {
    const char* dateFormat;
    QStringList groups;
};

// Lets gtest print a case as its date format instead of raw bytes.
void PrintTo(const DateGroupCase& c, std::ostream* out) {
    *out << c.dateFormat;
}

class ReportsByDate : public ReportsPage, public ::testing::WithParamInterface<DateGroupCase> {};

TEST_P(ReportsByDate, GroupEventsWhoseDisplayTextsAreEqual) {
    app.state().setDateFormat(QString::fromLatin1(GetParam().dateFormat));
    // Groups form on the displayed date text, so "yyyy-MM-dd HH:mm" merges the three 12:00 events
    // into one group: 3 of 4, 75 %.
    build(Report::ByDate);
    QStringList groups;
    for (int row = 0; row < table().rowCount(); ++row) {
        groups << table().index(row, 0).data().toString();
    }
    EXPECT_EQ(groups, GetParam().groups);
}

INSTANTIATE_TEST_SUITE_P(
    Patterns, ReportsByDate,
    ::testing::Values(DateGroupCase{"yyyy-MM-dd HH:mm:ss",
                                    {"2026-12-07 12:00:00 — 1 (25 %)", "2026-12-07 12:00:01 — 1 (25 %)",
                                     "2026-12-07 12:00:02 — 1 (25 %)", "2026-12-08 09:00:00 — 1 (25 %)"}},
                      DateGroupCase{"yyyy-MM-dd HH:mm",
                                    {"2026-12-07 12:00 — 3 (75 %)", "2026-12-08 09:00 — 1 (25 %)"}}),
    test::NameOf{});

TEST_F(ReportsPage, OneFileFilterReadsOnlyThatFile) {
    // Only 2026-12-08.log is read, so its single event is the whole report, 1 of 1 at 100 %.
    build(Report::ByPriority, QStringLiteral("2026-12-08"));
    reports().tableClicked(0);
    EXPECT_EQ(rows(), (QStringList{"Local7.Debug — 1 (100 %)|||", "|2026-12-08 09:00:00|beta|link up"}));
}

TEST_F(ReportsPage, ExportWritesTheRowsAsShown) {
    build(Report::ByMessage);
    prompts.fileName = QString::fromStdString(store.file("collapsed.txt"));
    // The first export shows that collapsed groups export only their headings. Together the two
    // exports show that the separator follows the extension: tabs for .txt, commas for .csv.
    reports().exportResults();
    EXPECT_EQ(store.lines("collapsed.txt"),
              (std::vector<std::string>{"Message\tDate\tPriority\tHost", "link up — 2 (50 %)\t\t\t",
                                        "disk full — 2 (50 %)\t\t\t"}));

    // After "link up" is expanded, only its two events appear beneath it in the export.
    reports().tableClicked(0);
    prompts.fileName = QString::fromStdString(store.file("expanded.csv"));
    reports().exportResults();
    EXPECT_EQ(
        store.lines("expanded.csv"),
        (std::vector<std::string>{"Message,Date,Priority,Host", "link up — 2 (50 %),,,",
                                  ",2026-12-07 12:00:00,Local7.Debug,alpha",
                                  ",2026-12-08 09:00:00,Local7.Debug,beta", "disk full — 2 (50 %),,,"}));
}

TEST_F(ReportsPage, PrintingToAPdfFileProducesADocument) {
    build(Report::ByHost);
    reports().tableClicked(0);
    prompts.pdf = QString::fromStdString(store.file("report.pdf"));
    // With pdf set, FakePrompts sends the printout to report.pdf, which must begin with the PDF
    // header and exceed 500 bytes.
    reports().printResults();
    const auto pdf = store.read("report.pdf");
    ASSERT_TRUE(pdf.has_value());
    EXPECT_EQ(pdf->substr(0, 5), "%PDF-");
    EXPECT_GT(pdf->size(), 500u);
}

TEST_F(ReportsPage, AFileThatCannotBeReadIsNamedAndTheRestIsShown) {
    std::vector<std::pair<QString, QString>> notices;
    reports().setFailureNotice(
        [&](const QString& message, const QString& why) { notices.emplace_back(message, why); });
    // Mode 0 removes every permission on the second day file. It is expected to bite under the
    // owner permissions set up in the scope below.
    ASSERT_EQ(::chmod(store.file("2026-12-08.log").c_str(), 0), 0);
    {
        const test::OwnerPermissions owner; // the builder's thread starts without them too
        build(Report::ByHost);
    }

    // Exactly one notice for the one unreadable file. Its second part is the file's path and the
    // system's error text.
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices[0].first, "The report leaves out stored events that could not be read.");
    EXPECT_EQ(notices[0].second,
              QString::fromStdString(store.file("2026-12-08.log")) + ": Permission denied");
    ASSERT_NE(reports().model()->report(), nullptr);
    EXPECT_EQ(reports().model()->report()->events.size(), 3u); // every event of the readable file
}

TEST_F(ReportsPage, AnExportOrPrintoutThatFailsSaysWhy) {
    build(Report::ByHost);
    std::vector<std::pair<QString, QString>> notices;
    reports().setFailureNotice(
        [&](const QString& message, const QString& why) { notices.emplace_back(message, why); });
    // A directory sits at the export path, and "absent" is never created, so both writes fail. The
    // notices arrive in call order: export first, then print.
    std::filesystem::create_directory(store.file("taken.txt"));
    prompts.fileName = QString::fromStdString(store.file("taken.txt"));
    reports().exportResults();
    prompts.pdf = QString::fromStdString(store.file("absent/report.pdf"));
    reports().printResults();

    using Notice = std::pair<QString, QString>;
    // The print failure gives only its own wording after the path, no system error text.
    EXPECT_EQ(notices, (std::vector<Notice>{{"The report could not be exported.",
                                             prompts.fileName + ": Filename refers to a directory"},
                                            {"The report could not be printed.",
                                             prompts.pdf + ": the file could not be written."}}));
}

TEST_F(ReportsPage, ShowingThePageAgainEmptiesTheReport) {
    build(Report::ByHost);
    window->showPage(kHomePage);
    window->showPage(kReportsPage);
    // Showing the page again leaves a model with no rows and no columns, and no report chosen.
    EXPECT_EQ(table().rowCount(), 0);
    EXPECT_EQ(table().columnCount(), 0);
    EXPECT_EQ(reports().reportName()->currentIndex(), -1);
}

TEST_F(ReportsPage, CancelStopsTheBuildAndShowsNoReport) {
    reports().reportName()->setCurrentIndex(Report::ByHost);
    reports().reportNameSelected();
    QSignalSpy ready(&reports(), &ReportsView::reportReady);
    reports().reportDisplay()->click();
    // The Cancel button is visible only while a build is running.
    EXPECT_FALSE(reports().reportCancel()->isHidden());
    reports().reportCancel()->click();
    EXPECT_TRUE(reports().reportCancel()->isHidden());
    EXPECT_FALSE(ready.wait(300)); // a build that finished meanwhile is dropped too
    EXPECT_EQ(table().rowCount(), 0);
}

struct HeadingCase {
    const char* name;
    std::size_t count;
    std::size_t total;
    const char* locale;
    const char* expected;
};
void PrintTo(const HeadingCase& c, std::ostream* out) {
    *out << c.name;
}

class GroupHeadings : public ::testing::TestWithParam<HeadingCase> {};

TEST_P(GroupHeadings, SayTheCountAndTheShare) {
    const HeadingCase& c = GetParam();
    // Formats one group heading: name, count in the locale's digit grouping, and share of total.
    EXPECT_EQ(ReportModel::groupHeading("web01", c.count, c.total, QLocale(QString::fromLatin1(c.locale)))
                  .toStdString(),
              c.expected);
}

// Shares round half up (1/8 = 12.5 % shows 13 %). They never show 0 or 100 unless exact: 1/1000
// gives "<1 %" and 1999/2000 (99.95 %) gives ">99 %". Zero of zero shows 0 %.
INSTANTIATE_TEST_SUITE_P(
    Shares, GroupHeadings,
    ::testing::Values(HeadingCase{"digit grouping", 12408, 53947, "en_US", "web01 — 12,408 (23 %)"},
                      HeadingCase{"the locale's grouping", 12408, 53947, "de_DE", "web01 — 12.408 (23 %)"},
                      HeadingCase{"half rounds up", 1, 8, "en_US", "web01 — 1 (13 %)"},
                      HeadingCase{"below a half rounds down", 1, 3, "en_US", "web01 — 1 (33 %)"},
                      HeadingCase{"the whole report", 7, 7, "en_US", "web01 — 7 (100 %)"},
                      HeadingCase{"nearly all is not all", 1999, 2000, "en_US", "web01 — 1,999 (>99 %)"},
                      HeadingCase{"a few is not none", 1, 1000, "en_US", "web01 — 1 (<1 %)"},
                      HeadingCase{"an empty report", 0, 0, "en_US", "web01 — 0 (0 %)"}),
    test::NameOf{});

TEST(ReportBuilder, ALineStillBeingAppendedIsNotCounted) {
    TempStore store;
    // The second line has no closing newline, so it counts as still being appended and is left
    // out; only alpha's complete line remains.
    store.write("2026-12-07.log", storeLine(kFirst) + kSecond.Date + ",User.Error,beta,disk f");
    std::atomic<bool> stop{false};
    const auto report = ReportBuilder::build({store.path(), Report::ByHost, "All Logs", {}}, stop);
    ASSERT_TRUE(report.has_value());
    ASSERT_EQ(report->events.size(), 1u);
    EXPECT_EQ(report->events[0].host(), "alpha");
}

TEST(ReportBuilder, AStoppedBuildGivesNoReport) {
    TempStore store;
    store.writeEvents("2026-12-07.log", {kFirst, kSecond});
    // The stop flag is set before the build starts, so build returns an empty optional rather than
    // a partial report.
    std::atomic<bool> stop{true};
    EXPECT_FALSE(ReportBuilder::build({store.path(), Report::ByHost, "All Logs", {}}, stop).has_value());
}

} // namespace
} // namespace kp
