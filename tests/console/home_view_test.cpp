/*
 * Tests the home page in three layers. First come the plain home_status functions, which turn
 * severity counters and levels into a verdict and turn the settings document into the actions and
 * export texts. Then come the severity images. Last, a real MainWindow runs over a temporary data
 * directory and process table. It shows the verdict and counts following live batches, and it
 * reads the server and settings states when the page is shown. It also fills the health and
 * forwarding lines from status.json and keeps the chart in step with the same batches.
 */
#include "CaseName.h"
#include "SettingsDocument.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/HomeStatus.h"
#include "core/SeverityImages.h"
#include "core/Version.h"
#include "pages/HomeChart.h"
#include "pages/HomeView.h"

#include <nlohmann/json.hpp>

#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLabel>
#include <QLocale>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace kp {
namespace {

// One level per severity slot, where 0 is normal, 1 moderate and 2 severe: the first three slots
// are severe, the next three moderate, the rest normal.
constexpr SeverityLevels kDefaults{2, 2, 2, 1, 1, 1, 0, 0, 0};

// counters and levels hold one entry per severity slot; previous is the status before the call and
// status is the one expected.
struct VerdictCase {
    const char* name;
    SeverityCounts counters;
    SeverityLevels levels;
    unsigned previous;
    unsigned status;
};

void PrintTo(const VerdictCase& c, std::ostream* os) {
    *os << c.name;
}

class EventsStatusTest : public ::testing::TestWithParam<VerdictCase> {};

// The status is the highest level among slots with a positive count, with negative levels counting
// as 0. With the default table, one critical event at level 2 outweighs 500 events at level 0, so
// the result is 2.
TEST_P(EventsStatusTest, IsTheHighestLevelAmongSeveritiesWithEvents) {
    const auto& c = GetParam();
    EXPECT_EQ(home_status::eventsStatus(c.counters, c.levels, c.previous), c.status);
}

// previous only matters when a slot with events has a level above 2: in the last case, level 7
// keeps the previous 1. Otherwise an empty store gives 0 even after a previous status of 2.
INSTANTIATE_TEST_SUITE_P(
    Table, EventsStatusTest,
    ::testing::Values(
        VerdictCase{"EmptyStoreIsNormalWhateverTheLevels", {}, {2, 2, 2, 2, 2, 2, 2, 2, 2}, 2, 0},
        VerdictCase{"OneErrorIsModerateByDefault", {0, 0, 0, 1, 0, 0, 0, 0, 0}, kDefaults, 0, 1},
        VerdictCase{"OneCriticalIsSevereByDefault", {0, 0, 1, 0, 0, 0, 500, 0, 0}, kDefaults, 0, 2},
        VerdictCase{"ManyInformationalStayNormal", {0, 0, 0, 0, 0, 0, 100000, 7, 3}, kDefaults, 1, 0},
        VerdictCase{
            "DebugWithLevelTwoIsSevere", {0, 0, 0, 0, 0, 0, 0, 1, 0}, {0, 0, 0, 0, 0, 0, 0, 2, 0}, 0, 2},
        VerdictCase{"AllLevelsZeroKeepNormal", {9, 9, 9, 9, 9, 9, 9, 9, 9}, {}, 2, 0},
        VerdictCase{"ALevelWithoutEventsCountsForNothing", {0, 0, 0, 0, 0, 3, 0, 0, 0}, kDefaults, 0, 1},
        VerdictCase{
            "NegativeLevelCountsAsZero", {1, 0, 0, 0, 0, 0, 0, 0, 0}, {-4, 0, 0, 0, 0, 0, 0, 0, 0}, 2, 0},
        VerdictCase{"NegativeCountCountsForNothing", {-1, 0, 0, 0, 0, 0, 0, 0, 0}, kDefaults, 0, 0},
        VerdictCase{"LevelOutsideTheScaleKeepsThePreviousStatus",
                    {0, 0, 0, 0, 0, 0, 0, 0, 1},
                    {0, 0, 0, 0, 0, 0, 0, 0, 7},
                    1,
                    1}),
    test::NameOf{});

struct DocumentCase {
    // A null pointer stands for no document at all, which the helpers get as an empty optional.
    const char* json; // nullptr: no document
    const char* actions;
    const char* exportState;
};

// Actions count as enabled only for an array with at least one entry. Export counts as enabled
// when either interval is positive, so -5 with 0 stays off.
TEST(HomeStatusTexts, FollowTheDocument) {
    for (const DocumentCase& c : {
             DocumentCase{nullptr, "Do not use actions", "Do not use export"},
             DocumentCase{R"({})", "Do not use actions", "Do not use export"},
             DocumentCase{R"({"actionsArray": []})", "Do not use actions", "Do not use export"},
             DocumentCase{R"({"actionsArray": "x"})", "Do not use actions", "Do not use export"},
             DocumentCase{R"({"actionsArray": [{"Name": "a"}]})", "Actions enabled", "Do not use export"},
             DocumentCase{R"({"textInterval": 0, "databaseInterval": 1})", "Do not use actions",
                          "Export enabled"},
             DocumentCase{R"({"textInterval": 5, "databaseInterval": 0})", "Do not use actions",
                          "Export enabled"},
             DocumentCase{R"({"textInterval": -5, "databaseInterval": 0})", "Do not use actions",
                          "Do not use export"},
         }) {
        std::optional<nlohmann::json> document;
        if (c.json != nullptr) {
            document = nlohmann::json::parse(c.json);
        }
        EXPECT_EQ(home_status::actionsText(document).toStdString(), c.actions) << (c.json ? c.json : "none");
        EXPECT_EQ(home_status::exportText(document).toStdString(), c.exportState)
            << (c.json ? c.json : "none");
    }
}

// Levels 0 to 2 have named images; any other level has no name, and an unknown name gives a null
// icon.
TEST(SeverityImages, AreVectorImagesInTheStatusColours) {
    struct Case {
        std::int64_t level;
        const char* name;
        QColor colour; // of the shield near its top
    };
    for (const Case& c :
         {Case{0, "Normal", QColor(0x6f, 0xd1, 0x4a)}, Case{1, "Moderate", QColor(0xff, 0xd8, 0x4d)},
          Case{2, "Severe", QColor(0xe2, 0x3b, 0x3b)}}) {
        ASSERT_STREQ(severity_images::nameForLevel(c.level), c.name);
        const QIcon image = severity_images::image(c.name);
        ASSERT_FALSE(image.isNull()) << c.name;
        // A vector image gives any size asked for; a small bitmap would stop at its own size.
        const QImage large = image.pixmap(QSize(256, 256)).toImage();
        ASSERT_EQ(large.size(), QSize(256, 256)) << c.name;
        // A point near the top of the shield, checked against the expected colour with a tolerance
        // of 24 per channel to allow for rendering differences.
        const QColor top = large.pixelColor(128, 30);
        EXPECT_NEAR(top.red(), c.colour.red(), 24) << c.name;
        EXPECT_NEAR(top.green(), c.colour.green(), 24) << c.name;
        EXPECT_NEAR(top.blue(), c.colour.blue(), 24) << c.name;
    }
    EXPECT_EQ(severity_images::nameForLevel(3), nullptr);
    EXPECT_EQ(severity_images::nameForLevel(-1), nullptr);
    EXPECT_TRUE(severity_images::image("Unknown").isNull());
}

// The home page of a real main window over a data directory and a process table of its own.
class HomePageTest : public ::testing::Test {
protected:
    // Builds a data directory and a process table with one process entry. procRoot points the app
    // at this table, so the test decides what the server state reads.
    void SetUp() override {
        ASSERT_TRUE(dir_.isValid());
        ASSERT_TRUE(QDir(dir_.path()).mkpath("data"));
        ASSERT_TRUE(QDir(dir_.path()).mkpath("proc/1"));
        paths_ = ConsolePaths::inDirectory(dir_.filePath("data").toStdString());
        paths_.procRoot = dir_.filePath("proc").toStdString();
    }

    // The page shows Running only when this process name is the server's; any other name reads as
    // Stopped.
    void setServerRunning(bool running) {
        QFile comm(dir_.filePath("proc/1/comm"));
        ASSERT_TRUE(comm.open(QIODevice::WriteOnly | QIODevice::Truncate));
        comm.write(running ? "KestrelpointSrv\n" : "bash\n");
    }

    QString text(const MainWindow& window, const char* name) const {
        auto* label = window.findChild<QLabel*>(QLatin1String(name));
        // A missing label yields a marker text, so the failure names the label instead of
        // dereferencing null.
        return label != nullptr ? label->text() : QStringLiteral("<no %1>").arg(QLatin1String(name));
    }

    // Every call uses the same date, host and message, so a Remove matches an earlier Set of the
    // same priority.
    static void notify(AppDelegate& app, const char* type, const char* priority) {
        app.state().applyBatch({{kindOfType(type), "1796644800", priority, "10.0.0.7", "m"}});
    }

    QTemporaryDir dir_;
    ConsolePaths paths_;
};

TEST_F(HomePageTest, ShowsTheVerdictCountsAndStatesAndFollowsNewEvents) {
    setServerRunning(false);
    AppDelegate app(paths_);
    app.initializeLog();
    MainWindow window(app);
    window.show();

    // With an empty store and no settings document, the page reads normal, stopped, and no actions
    // or export.
    EXPECT_EQ(text(window, "eventsTitle"), "No unwanted or harmful events detected.");
    EXPECT_EQ(window.findChild<QWidget*>("eventsImage")->accessibleName(), "Normal");
    EXPECT_EQ(text(window, "statusMonitor"), "Stopped");
    EXPECT_EQ(text(window, "statusActions"), "Do not use actions");
    EXPECT_EQ(text(window, "statusExport"), "Do not use export");
    EXPECT_EQ(text(window, "statusVersion"), QStringLiteral("Linux program %1").arg(consoleVersion()));

    // New events change the page while it is on screen.
    notify(app, "Set", "User.Warning");
    EXPECT_EQ(text(window, "eventsTitle"), "Review potentialy unwanted events.");
    EXPECT_EQ(window.findChild<QWidget*>("eventsImage")->accessibleName(), "Moderate");
    EXPECT_EQ(text(window, "eventsWarning"), "1");
    // Severity comes from the facility name, so this counts as an alert at level 2, not as a debug
    // event.
    notify(app, "Set", "Alert.Debug");
    EXPECT_EQ(text(window, "eventsTitle"), "Review harmful or potentialy unwanted events.");
    EXPECT_EQ(window.findChild<QWidget*>("eventsImage")->accessibleName(), "Severe");
    EXPECT_EQ(text(window, "eventsAlerting"), "1");
    EXPECT_EQ(text(window, "eventsDebug"), "0");

    // Server and settings states are read each time the page is shown, not polled.
    setServerRunning(true);
    // Neither change shows yet: the server state and the settings are read only when the page is
    // shown again.
    ASSERT_TRUE(writeSettingsDocument(
        paths_.settingsPath, nlohmann::json{{"actionsArray", {{{"Name", "a"}}}}, {"databaseInterval", 1}}));
    EXPECT_EQ(text(window, "statusMonitor"), "Stopped");
    window.Tools();
    // The removal happens while Tools is shown, so the alert count on the hidden home page stays
    // at 1 until Home is shown.
    notify(app, "Remove", "Alert.Debug"); // while another page is shown
    EXPECT_EQ(text(window, "eventsAlerting"), "1");
    window.Home();
    EXPECT_EQ(text(window, "statusMonitor"), "Running");
    EXPECT_EQ(text(window, "statusActions"), "Actions enabled");
    EXPECT_EQ(text(window, "statusExport"), "Export enabled");
    EXPECT_EQ(text(window, "eventsAlerting"), "0");
    // With the alert gone, the remaining warning leaves the verdict moderate.
    EXPECT_EQ(text(window, "eventsTitle"), "Review potentialy unwanted events.");
}

// The health line reads the server's status.json: unknown without one, then its words, with the
// details on hover.
TEST_F(HomePageTest, TheHealthLineReadsTheServersStatus) {
    AppDelegate app(paths_);
    MainWindow window(app);
    window.show();
    // Without status.json the line begins with the unknown text.
    EXPECT_TRUE(text(window, "homeHealth").startsWith("The server's health is unknown"))
        << text(window, "homeHealth").toStdString();

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    QFile status(dir_.filePath("data/status.json"));
    ASSERT_TRUE(status.open(QIODevice::WriteOnly));
    // The file says the server started a minute ago and wrote the file just now, with 12 kernel
    // drops and one failed mail.
    status.write(QStringLiteral(R"({"startTime":%1,"writtenTime":%2,"kernelDropped":12,"mailsFailed":1})")
                     .arg(now - 60)
                     .arg(now)
                     .toUtf8());
    status.close();
    auto* health = window.findChild<QLabel*>(QStringLiteral("homeHealth"));
    ASSERT_NE(health, nullptr);
    // Nothing asks the page to reread here, so the test waits up to ten seconds for the page to
    // pick the file up.
    EXPECT_TRUE(QTest::qWaitFor([&] { return health->text().startsWith("12 datagrams dropped"); }, 10000))
        << health->text().toStdString();
    EXPECT_TRUE(health->toolTip().contains("1 mails failed")) << health->toolTip().toStdString();
}

// Each forwarding target of status.json gets a line of its own, its last error on hover; a
// target's drops are a problem of the health line; without targets the lines go.
TEST_F(HomePageTest, EachForwardingTargetHasALine) {
    AppDelegate app(paths_);
    MainWindow window(app);
    window.show();
    auto* home = window.findChild<HomeView*>();
    ASSERT_NE(home, nullptr);
    auto* forwarding = window.findChild<QWidget*>(QStringLiteral("homeForwarding"));
    ASSERT_NE(forwarding, nullptr);
    // With no targets read yet, the forwarding block is hidden.
    EXPECT_FALSE(forwarding->isVisible());

    const qint64 now = QDateTime::currentSecsSinceEpoch();
    auto writeStatus = [&](const QString& targets) {
        QFile status(dir_.filePath("data/status.json"));
        ASSERT_TRUE(status.open(QIODevice::WriteOnly));
        status.write(QStringLiteral(R"({"startTime":%1,"writtenTime":%2%3})")
                         .arg(now - 60)
                         .arg(now)
                         .arg(targets)
                         .toUtf8());
    };
    // Two targets: one connected with nothing dropped, and one disconnected with an error and
    // drops.
    writeStatus(QStringLiteral(
        R"(,"forwardTargets":[{"target":"tcp://central.example:514","connected":true,"queued":12,)"
        R"("queuedBytes":3400,"dropped":0,"lastError":""},{"target":"relp://[::1]:2514","connected":false,)"
        R"("queued":48112,"queuedBytes":9000000,"dropped":1024,"lastError":"connection refused"}])"));
    // Reads status.json at once instead of waiting for the page to do it.
    home->readHealth();
    EXPECT_TRUE(forwarding->isVisible());
    std::vector<std::pair<QString, QString>> lines;
    // Only visible labels are collected, so a hidden label in the block does not count as a line.
    for (const QLabel* line : forwarding->findChildren<QLabel*>()) {
        if (line->isVisible()) {
            lines.emplace_back(line->text(), line->toolTip());
        }
    }
    ASSERT_EQ(lines.size(), 2u);
    // Zero drops read as "none dropped", and a connected target shows no error.
    EXPECT_EQ(lines[0].first, "tcp://central.example:514: connected, 12 queued, none dropped");
    // The counts in the locale's grouping, as the health line has them.
    EXPECT_EQ(lines[1].first,
              QStringLiteral("relp://[::1]:2514: not connected (connection refused), %1 queued, %2 dropped")
                  .arg(QLocale().toString(48112), QLocale().toString(1024)));
    EXPECT_TRUE(lines[1].second.contains("Last error: connection refused")) << lines[1].second.toStdString();
    // The second target's drops also appear as a problem on the health line.
    EXPECT_TRUE(text(window, "homeHealth").contains("dropped for relp://[::1]:2514"))
        << text(window, "homeHealth").toStdString();

    // Without forwardTargets, the block and its heading label are hidden again.
    writeStatus(QString());
    home->readHealth();
    EXPECT_FALSE(forwarding->isVisible());
    EXPECT_FALSE(window.findChild<QLabel*>(QStringLiteral("homeForwardingLabel"))->isVisible());
}

TEST_F(HomePageTest, LevelsFromTheDocumentDecideTheVerdict) {
    // Only severityDebug is set; every other level is missing and reads as 0.
    ASSERT_TRUE(writeSettingsDocument(paths_.settingsPath, nlohmann::json{{"severityDebug", 2}}));
    QFile day(QString::fromStdString(paths_.dataDirectory + "/2026-12-07.log"));
    ASSERT_TRUE(day.open(QIODevice::WriteOnly));
    // Two stored events, each as date, priority, host and message separated by commas: one debug,
    // one emergency.
    day.write("1796644800,Local7.Debug,10.0.0.7,one debug event\n1796644801,Kernel.Emergency,10.0.0.7,x\n");
    day.close();

    AppDelegate app(paths_);
    // The store loads after initializeLog and reports through storeLoaded, so the test waits for
    // that signal before reading the page.
    QSignalSpy loaded(&app, &AppDelegate::storeLoaded);
    app.initializeLog();
    MainWindow window(app);
    window.show();
    ASSERT_TRUE(loaded.wait(10000));
    // Emergency has level 0 in this document (missing key), Debug has 2.
    EXPECT_EQ(text(window, "eventsTitle"), "Review harmful or potentialy unwanted events.");
    EXPECT_EQ(text(window, "eventsDebug"), "1");
    EXPECT_EQ(text(window, "eventsEmergency"), "1");
}

// The chart follows the batches: new events of this hour in their levels, a removal out again;
// its description names the busiest hour, and the switch turns it to thirty days.
TEST_F(HomePageTest, TheChartFollowsLiveEventsAndNamesTheBusiestHour) {
    AppDelegate app(paths_);
    app.initializeLog();
    MainWindow window(app);
    window.show();
    auto* chart = window.findChild<HomeChart*>("homeChart");
    ASSERT_NE(chart, nullptr);
    // An empty store gives the no-events description.
    EXPECT_EQ(chart->accessibleDescription(), "No events in the last 24 hours.");

    const std::string now = std::to_string(QDateTime::currentSecsSinceEpoch());
    // Warning has level 1, Alert.Debug counts as an alert at level 2, and Info has level 0, so the
    // newest hour holds one event of each level.
    app.state().applyBatch({{StoreChange::Kind::Set, now, "User.Warning", "h", "a"},
                            {StoreChange::Kind::Set, now, "Alert.Debug", "h", "b"},
                            {StoreChange::Kind::Set, now, "Local7.Info", "h", "c"}});
    // The default range is 24 hourly buckets, oldest first, so the current hour is the last
    // bucket.
    ASSERT_EQ(chart->buckets().size(), 24u);
    EXPECT_EQ(chart->buckets().back().levels, (std::array<std::int64_t, 3>{1, 1, 1}));
    const QString hour =
        QDateTime::fromSecsSinceEpoch(chart->buckets().back().start).time().toString(QStringLiteral("HH:mm"));
    // The description names the start of the busiest bucket in local HH:mm, together with its
    // total.
    EXPECT_EQ(chart->accessibleDescription(), QStringLiteral("Busiest hour: %1, 3 events.").arg(hour));

    app.state().applyBatch({{StoreChange::Kind::Remove, now, "Alert.Debug", "h", "b"}});
    EXPECT_EQ(chart->buckets().back().total(), 2);

    // Index 1 of the range box switches to 30 daily buckets, and today's bucket still holds the
    // two remaining events.
    window.findChild<QComboBox*>("homeChartRange")->setCurrentIndex(1);
    ASSERT_EQ(chart->buckets().size(), 30u);
    EXPECT_EQ(chart->buckets().back().total(), 2);
    EXPECT_TRUE(chart->accessibleDescription().startsWith("Busiest day: "));
    // Painted in the levels' colours: a severe event shows in the severe verdict's colour.
    app.state().applyBatch({{StoreChange::Kind::Set, now, "Kernel.Emergency", "h", "d"}});
    const QImage shot = chart->grab().toImage();
    bool severe = false;
    // Scans the grabbed chart pixel by pixel for an exact match, stopping at the first one found.
    for (int y = 0; y < shot.height() && !severe; ++y) {
        for (int x = 0; x < shot.width() && !severe; ++x) {
            severe = shot.pixelColor(x, y).rgb() == home_status::verdict(2).box.rgb();
        }
    }
    EXPECT_TRUE(severe);
}

} // namespace
} // namespace kp
