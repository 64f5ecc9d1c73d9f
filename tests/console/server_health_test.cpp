#include "CaseName.h"
#include "core/ServerHealth.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

constexpr double kNow = 1800000000;

HealthReading at(double ago, std::uint64_t kernel = 0, double started = kNow - 86400) {
    HealthReading r;
    r.readAt = kNow - ago;
    r.writtenTime = kNow - ago - 1;
    r.startTime = started;
    r.kernelDropped = kernel;
    return r;
}

HealthReading with(HealthReading r, void (*change)(HealthReading&)) {
    change(r);
    return r;
}

struct HealthCase {
    std::string name;
    std::deque<HealthReading> samples;
    QString text;
    bool healthy;
};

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
};

class ServerHealthText : public ::testing::TestWithParam<HealthCase> {};

TEST_P(ServerHealthText, SaysTheFirstProblemOfTheLastHour) {
    const HealthText said = server_health::describe(GetParam().samples, kNow, QLocale(QLocale::English));
    EXPECT_EQ(said.text, GetParam().text);
    EXPECT_EQ(said.healthy, GetParam().healthy);
    EXPECT_FALSE(said.details.isEmpty());
}

INSTANTIATE_TEST_SUITE_P(Table, ServerHealthText, ::testing::ValuesIn(kCases), test::NameOf{});

TEST(ServerHealth, DetailsListEveryProblem) {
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
    EXPECT_FALSE(server_health::parse("{\"startTime\":", 1));
    EXPECT_FALSE(server_health::parse("[]", 1));
    EXPECT_FALSE(server_health::parse("{}", 1));
}

TEST(ServerHealth, RemembersAnHour) {
    std::deque<HealthReading> samples;
    for (double ago : {4000.0, 3700.0, 3500.0, 10.0}) {
        server_health::remember(samples, at(ago));
    }
    ASSERT_EQ(samples.size(), 2u);
    EXPECT_EQ(samples.front().readAt, kNow - 3500);
}

} // namespace
} // namespace kp
