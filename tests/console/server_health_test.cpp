/*
 * Tests server_health: describe turns a queue of readings into one health sentence with details,
 * parse reads the server's status JSON into a HealthReading, forwardLines gives one line per
 * forwarding target, and remember keeps the queue to an hour. Every reading is placed relative to
 * the fixed instant kNow through the helpers at, with and forwarding, so each expected time and
 * count is exact. Counts in a reading are the run's totals, so what the tests expect is the growth
 * between the oldest and newest reading. Each table case is named by its name field through
 * NameOf.
 */
#include "CaseName.h"
#include "core/ServerHealth.h"

#include <gtest/gtest.h>

namespace kp {

void PrintTo(const ForwardTargetState& s, std::ostream* out) {
    *out << s.target.toStdString() << (s.connected ? " connected " : " down ") << s.queued << "/"
         << s.queuedBytes << " dropped " << s.dropped << " \"" << s.lastError.toStdString() << "\"";
}

namespace {

// A fixed "now" in seconds since the epoch, so no test depends on the clock.
constexpr double kNow = 1800000000;

// A reading taken `ago` seconds before kNow and written one second before it was read; the run
// starts a day earlier unless `started` says otherwise. For example at(5, 1704) was read at kNow -
// 5 with 1,704 kernel drops in the run.
HealthReading at(double ago, std::uint64_t kernel = 0, double started = kNow - 86400) {
    HealthReading r;
    r.readAt = kNow - ago;
    r.writtenTime = kNow - ago - 1;
    r.startTime = started;
    r.kernelDropped = kernel;
    return r;
}

// Changes a copy and returns it, so a table entry can set one more field inline.
HealthReading with(HealthReading r, void (*change)(HealthReading&)) {
    change(r);
    return r;
}

const QString kRelp = QStringLiteral("relp://[::1]:2514");

// A reading whose one forwarding target, relp://[::1]:2514, is down and has dropped `dropped`.
HealthReading forwarding(double ago, std::uint64_t dropped) {
    HealthReading r = at(ago);
    // The fields run as PrintTo prints them: the target, down, 48,112 queued, 3,400 queued bytes,
    // the given dropped count and the last error.
    r.forwardTargets = {{kRelp, false, 48112, 3400, dropped, QStringLiteral("connection refused")}};
    return r;
}

// One describe case: readings oldest first, the sentence expected and whether it counts as
// healthy.
struct HealthCase {
    std::string name;
    std::deque<HealthReading> samples;
    QString text;
    bool healthy;
};

// DropsWithinTheHour reads 500 then 1,704 kernel drops, so 1,704 - 500 = 1,204 are reported; equal
// counts mean nothing new. A single reading of a day-long run has no earlier count to compare, yet
// ExportFailed needs only one reading, as an export result is a state and not a count.
// StoppedServer's newest reading is 600 s old, said as 10 minutes.
const HealthCase kCases[] = {
    {"NoReading", {}, "The server's health is unknown: its status file cannot be read", false},
    {"Quiet", {at(3000), at(5)}, "Healthy", true},
    {"DropsBeforeTheHourAreOld", {at(3000, 500), at(5, 500)}, "Healthy", true},
    {"DropsWithinTheHour",
     {at(3000, 500), at(5, 1704)},
     "1,204 datagrams dropped by the kernel in the last hour: the receiver could not keep up",
     false},
    // Restarted 10 minutes ago: its counts are all of this hour, and the old run's are not subtracted.
    {"RestartedWithinTheHour",
     {at(3000, 9000), at(5, 3, kNow - 600)},
     "3 datagrams dropped by the kernel in the last hour: the receiver could not keep up",
     false},
    {"OneReadingOfALongRunIsNoEvidence", {at(5, 70)}, "Healthy", true},
    {"TheKernelComesFirst",
     {at(3000), with(at(5, 2), [](HealthReading& r) { r.mailsFailed = 1; })},
     "2 datagrams dropped by the kernel in the last hour: the receiver could not keep up",
     false},
    {"NotificationsDropped",
     {at(3000), with(at(5), [](HealthReading& r) { r.notificationsDropped = 40; })},
     "40 store notifications dropped in the last hour: the live list was read again",
     false},
    {"ActionsDropped",
     {at(3000), with(at(5), [](HealthReading& r) { r.actionsDropped = 1; })},
     "1 actions dropped in the last hour: their queue was full",
     false},
    {"MailFailed",
     {at(3000), with(at(5), [](HealthReading& r) { r.mailsFailed = 2; })},
     "2 mails failed in the last hour: see the server's log",
     false},
    {"ExportFailed",
     {with(at(5), [](HealthReading& r) { r.databaseExportSucceeded = false; })},
     "The last database export failed: see the server's log",
     false},
    {"ExportSucceeded",
     {with(at(5), [](HealthReading& r) { r.textExportSucceeded = true; })},
     "Healthy",
     true},
    {"StoppedServer",
     {at(3000), at(600)},
     "The server's health is unknown: its status is 10 minutes old",
     false},
    {"ForwardingDropsWithinTheHour",
     {forwarding(3000, 24), forwarding(5, 1048)},
     "1,024 events dropped for relp://[::1]:2514 in the last hour: its forwarding queue was full",
     false},
    {"ForwardingDropsBeforeTheHourAreOld", {forwarding(3000, 1048), forwarding(5, 1048)}, "Healthy", true},
    // A target set within the run counts from zero: the readings before it had none dropped.
    {"ForwardingTargetAddedWithinTheHour",
     {at(3000), forwarding(5, 3)},
     "3 events dropped for relp://[::1]:2514 in the last hour: its forwarding queue was full",
     false},
    {"ATargetDownWithoutDropsIsNoProblemYet", {forwarding(3000, 0), forwarding(5, 0)}, "Healthy", true},
};

// Parameterised over kCases.
class ServerHealthText : public ::testing::TestWithParam<HealthCase> {};

// Every case must also give details, the healthy ones included.
TEST_P(ServerHealthText, SaysTheFirstProblemOfTheLastHour) {
    const HealthText said = server_health::describe(GetParam().samples, kNow, QLocale(QLocale::English));
    EXPECT_EQ(said.text, GetParam().text);
    EXPECT_EQ(said.healthy, GetParam().healthy);
    EXPECT_FALSE(said.details.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, ServerHealthText, ::testing::ValuesIn(kCases), test::NameOf{});

TEST(ServerHealth, DetailsListEveryProblem) {
    // Three problems at once, kernel drops, a failed mail and a failed text export, must give
    // three detail lines, which two newlines separate.
    const std::deque<HealthReading> samples{at(3000), with(at(5, 2), [](HealthReading& r) {
                                                r.mailsFailed = 1;
                                                r.textExportSucceeded = false;
                                            })};
    const HealthText said = server_health::describe(samples, kNow, QLocale(QLocale::English));
    EXPECT_EQ(said.details.count(QLatin1Char('\n')), 2) << said.details.toStdString();
}

TEST(ServerHealth, ReadsTheServersStatusFile) {
    const QByteArray json =
        R"({"startTime":1700000000,"writtenTime":1700000600,"datagramsReceived":1000,"eventsStored":900,)"
        R"("eventsFilteredOut":100,"kernelDropped":1204,"notificationsDropped":7,"actionsRun":3,)"
        R"("actionsDropped":2,"mailsSent":5,"mailsFailed":1,"lastEventTime":1700000600,)"
        R"("textExport":{"time":1700000300,"result":"succeeded"},)"
        R"("databaseExport":{"time":1700000400,"result":"failed"}})";
    // The read time comes from the second argument and not from the file; the export results
    // "succeeded" and "failed" become true and false.
    const auto reading = server_health::parse(json, 1700000601);
    ASSERT_TRUE(reading);
    EXPECT_EQ(reading->readAt, 1700000601);
    EXPECT_EQ(reading->startTime, 1700000000);
    EXPECT_EQ(reading->writtenTime, 1700000600);
    EXPECT_EQ(reading->kernelDropped, 1204u);
    EXPECT_EQ(reading->notificationsDropped, 7u);
    EXPECT_EQ(reading->actionsDropped, 2u);
    EXPECT_EQ(reading->mailsFailed, 1u);
    EXPECT_EQ(reading->textExportSucceeded, true);
    EXPECT_EQ(reading->databaseExportSucceeded, false);
    // A cut document, an array and an empty object each read as no reading, while a document with
    // only startTime and writtenTime is accepted in ForwardTargetsRead.
    EXPECT_FALSE(server_health::parse("{\"startTime\":", 1));
    EXPECT_FALSE(server_health::parse("[]", 1));
    EXPECT_FALSE(server_health::parse("{}", 1));
}

struct TargetsCase {
    std::string name;
    const char* forwardTargets; // the array's text, or nullptr for a file without it
    std::vector<ForwardTargetState> read;
};

// Of the seven malformed entries only the last survives: a number, a bare string, an entry without
// a target, an empty target, a string for connected and a number for target are each left out, and
// its "many" queued and -3 dropped read as 0.
const TargetsCase kTargetsCases[] = {
    {"NoArrayNoTargets", nullptr, {}},
    {"OneConnected",
     R"([{"target":"tcp://central.example:514","connected":true,"queued":12,"queuedBytes":3400,"dropped":0,)"
     R"("lastError":""}])",
     {{"tcp://central.example:514", true, 12, 3400, 0, ""}}},
    {"OneDownWithDrops",
     R"([{"target":"relp://[::1]:2514","connected":false,"queued":48112,"queuedBytes":9000000,)"
     R"("dropped":1024,"lastError":"connection refused"}])",
     {{"relp://[::1]:2514", false, 48112, 9000000, 1024, "connection refused"}}},
    // What cannot be shown as a target is left out; a missing or odd count reads as none.
    {"MalformedEntriesLeftOut",
     R"([7, "tcp://a:514", {"connected":true}, {"target":"","connected":true},)"
     R"({"target":"tcp://b:514","connected":"yes"}, {"target":42,"connected":true},)"
     R"({"target":"udp://c:514","connected":false,"queued":"many","dropped":-3}])",
     {{"udp://c:514", false, 0, 0, 0, ""}}},
    {"NotAnArray", R"({"target":"tcp://a:514","connected":true})", {}},
};

class ForwardTargetsRead : public ::testing::TestWithParam<TargetsCase> {};

TEST_P(ForwardTargetsRead, FromTheStatusFile) {
    // Only the array varies; the two times around it are the least the parser accepts.
    QByteArray json = R"({"startTime":1700000000,"writtenTime":1700000600)";
    if (GetParam().forwardTargets != nullptr) {
        json += ",\"forwardTargets\":";
        json += GetParam().forwardTargets;
    }
    json += "}";
    const auto reading = server_health::parse(json, 1700000601);
    ASSERT_TRUE(reading) << json.toStdString();
    EXPECT_EQ(reading->forwardTargets, GetParam().read);
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardTargetsRead, ::testing::ValuesIn(kTargetsCases), test::NameOf{});

// One forwardLines case, with the locale the numbers are grouped in.
struct LinesCase {
    std::string name;
    std::deque<HealthReading> samples;
    QLocale locale;
    std::vector<std::string> lines;
};

// Lines follow the order of the targets, group digits by the locale (48,112 in English, 48.112 in
// German), say "none" for a zero count and show the last error in brackets only when there is one.
// A reading 600 s old gives no lines at all.
const LinesCase kLinesCases[] = {
    {"NoReadingNoLines", {}, QLocale(QLocale::English), {}},
    {"NoTargetsNoLines", {at(5)}, QLocale(QLocale::English), {}},
    {"ConnectedAndDown",
     {with(forwarding(5, 1024),
           [](HealthReading& r) {
               // Put in front, so its line must come first.
               r.forwardTargets.insert(r.forwardTargets.begin(),
                                       {"tcp://central.example:514", true, 12, 3400, 0, ""});
           })},
     QLocale(QLocale::English),
     {"tcp://central.example:514: connected, 12 queued, none dropped",
      "relp://[::1]:2514: not connected (connection refused), 48,112 queued, 1,024 dropped"}},
    {"DownWithoutAnErrorNothingQueued",
     {with(at(5),
           [](HealthReading& r) {
               r.forwardTargets = {{"udp://10.0.0.1:514", false, 0, 0, 0, ""}};
           })},
     QLocale(QLocale::English),
     {"udp://10.0.0.1:514: not connected, none queued, none dropped"}},
    {"TheLocalesGrouping",
     {forwarding(5, 1024)},
     QLocale(QLocale::German),
     {"relp://[::1]:2514: not connected (connection refused), 48.112 queued, 1.024 dropped"}},
    // A stopped server's last word is no state: the health line says it is unknown instead.
    {"StaleStatusNoLines", {forwarding(600, 0)}, QLocale(QLocale::English), {}},
};

class ForwardLines : public ::testing::TestWithParam<LinesCase> {};

TEST_P(ForwardLines, SayEachTargetsState) {
    std::vector<std::string> texts;
    // Only the texts are compared here; details and health are checked in the test below.
    for (const HealthText& line : server_health::forwardLines(GetParam().samples, kNow, GetParam().locale)) {
        texts.push_back(line.text.toStdString());
    }
    EXPECT_EQ(texts, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(Table, ForwardLines, ::testing::ValuesIn(kLinesCases), test::NameOf{});

TEST(ServerHealth, AForwardingLinesDetailsGiveTheQueuedBytesAndTheLastError) {
    const auto lines = server_health::forwardLines({forwarding(5, 0)}, kNow, QLocale(QLocale::English));
    ASSERT_EQ(lines.size(), 1u);
    // 3,400 queued bytes are 3400 / 1024 = 3.32 KiB, and the last error has a line of its own.
    EXPECT_EQ(lines[0].details, "3.32 KiB waiting in the queue on disk.\nLast error: connection refused");
    // The target's own line is unhealthy even without drops, though describe still says Healthy
    // for that state (ATargetDownWithoutDropsIsNoProblemYet).
    EXPECT_FALSE(lines[0].healthy);
}

TEST(ServerHealth, RemembersAnHour) {
    std::deque<HealthReading> samples;
    // remember takes no clock, so the hour is counted between the readings' own times: the
    // readings 3,990 and 3,690 s older than the newest fall away, the one 3,490 s older stays.
    for (double ago : {4000.0, 3700.0, 3500.0, 10.0}) {
        server_health::remember(samples, at(ago));
    }
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples.front().readAt, kNow - 3500);
}

} // namespace
} // namespace kp
