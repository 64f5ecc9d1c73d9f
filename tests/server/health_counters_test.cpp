/*
 * Checks the server's health reporting. HealthFigures are rendered by healthJson and healthMetrics
 * and compared with expected JSON text and metric lines from a table of cases. A second test walks
 * the whole metrics text and checks the order of its HELP, TYPE and sample lines. HealthCounters
 * is then checked for how it accumulates what its add and note calls give it. Finally,
 * HealthWriter is checked for writing status.json and metrics.prom into a directory with
 * permission bits 0660.
 */
#include "CaseName.h"
#include "TempDir.h"
#include "daemon/ErrorReporter.h"
#include "health/HealthCounters.h"
#include "health/HealthWriter.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <string>

namespace kp {
namespace {

// One table row: the figures, the exact JSON expected for them, and what the metrics text must and
// must not contain.
struct FiguresCase {
    const char* name;
    HealthFigures figures;
    std::string json;
    // Lines metrics.prom must hold, and a line it must not hold ("" for none).
    std::vector<std::string> metricLines;
    std::string absentLine;
};

HealthFigures busy() {
    HealthFigures f;
    f.startTime = 1700000000;
    f.writtenTime = 1700000600.4;
    f.datagramsReceived = 1000;
    f.eventsStored = 900;
    f.eventsFilteredOut = 100;
    f.kernelDropped = 1204;
    f.notificationsDropped = 7;
    f.actionsRun = 3;
    f.actionsDropped = 2;
    f.mailsSent = 5;
    f.mailsFailed = 1;
    f.lastEventTime = 1700000599.9;
    f.textExport = {1700000300, true};
    f.databaseExport = {1700000400, false};
    f.forwardTargets = {
        {"relp://central.example:2514", true, 12, 3400, 0, ""},
        {"tcp://[::1]:514", false, 7, 700, 12345, "Connection refused: \"central\" said\n\\"}};
    return f;
}

// Only the two start times are set, so every count is expected as 0 and the optional fields as
// null in JSON.
HealthFigures justStarted() {
    HealthFigures f;
    f.startTime = 1700000000;
    f.writtenTime = 1700000005;
    return f;
}

// In JustStarted, a missing last event or export time shows as 0 in the metrics. No
// export_last_success line is expected for an export that never ran.
const FiguresCase kCases[] = {
    {"JustStarted",
     justStarted(),
     "{\"startTime\":1700000000,\"writtenTime\":1700000005,\"datagramsReceived\":0,\"eventsStored\":0,"
     "\"eventsFilteredOut\":0,\"kernelDropped\":0,\"notificationsDropped\":0,\"actionsRun\":0,"
     "\"actionsDropped\":0,\"mailsSent\":0,\"mailsFailed\":0,\"lastEventTime\":null,\"textExport\":null,"
     "\"databaseExport\":null,\"forwardTargets\":[]}\n",
     {"kestrelpoint_start_time_seconds 1700000000", "kestrelpoint_kernel_dropped_total 0",
      "kestrelpoint_last_event_time_seconds 0", "kestrelpoint_export_last_time_seconds{kind=\"text\"} 0"},
     "kestrelpoint_export_last_success{kind=\"text\"} 0"},
    {"Busy",
     busy(),
     "{\"startTime\":1700000000,\"writtenTime\":1700000600,\"datagramsReceived\":1000,\"eventsStored\":900,"
     "\"eventsFilteredOut\":100,\"kernelDropped\":1204,\"notificationsDropped\":7,\"actionsRun\":3,"
     "\"actionsDropped\":2,\"mailsSent\":5,\"mailsFailed\":1,\"lastEventTime\":1700000600,"
     "\"textExport\":{\"time\":1700000300,\"result\":\"succeeded\"},"
     "\"databaseExport\":{\"time\":1700000400,\"result\":\"failed\"},"
     "\"forwardTargets\":[{\"target\":\"relp://central.example:2514\",\"connected\":true,\"queued\":12,"
     "\"queuedBytes\":3400,\"dropped\":0,\"lastError\":\"\"},{\"target\":\"tcp://"
     "[::1]:514\",\"connected\":false,"
     "\"queued\":7,\"queuedBytes\":700,\"dropped\":12345,"
     "\"lastError\":\"Connection refused: \\\"central\\\" said\\u000a\\\\\"}]}\n",
     {"# TYPE kestrelpoint_datagrams_received_total counter", "kestrelpoint_datagrams_received_total 1000",
      "kestrelpoint_events_stored_total 900", "kestrelpoint_events_filtered_out_total 100",
      "kestrelpoint_kernel_dropped_total 1204", "kestrelpoint_notifications_dropped_total 7",
      "kestrelpoint_actions_run_total 3", "kestrelpoint_actions_dropped_total 2",
      "kestrelpoint_mails_sent_total 5", "kestrelpoint_mails_failed_total 1",
      "# TYPE kestrelpoint_last_event_time_seconds gauge",
      "kestrelpoint_export_last_success{kind=\"text\"} 1",
      "kestrelpoint_export_last_success{kind=\"database\"} 0", "# TYPE kestrelpoint_forward_queued gauge",
      "kestrelpoint_forward_queued{target=\"relp://central.example:2514\"} 12",
      "kestrelpoint_forward_dropped_total{target=\"tcp://[::1]:514\"} 12345",
      "kestrelpoint_forward_connected{target=\"relp://central.example:2514\"} 1",
      "kestrelpoint_forward_connected{target=\"tcp://[::1]:514\"} 0"},
     ""},
};

class HealthText : public ::testing::TestWithParam<FiguresCase> {};

TEST_P(HealthText, JsonAndPrometheusTextSayTheFigures) {
    const FiguresCase& c = GetParam();
    EXPECT_EQ(healthJson(c.figures), c.json);
    // The leading line feed lets the first line match the same "\n" + line + "\n" pattern as every
    // other line. The last line matches only if the text ends in a line feed.
    const std::string metrics = "\n" + healthMetrics(c.figures);
    for (const auto& line : c.metricLines) {
        EXPECT_NE(metrics.find("\n" + line + "\n"), std::string::npos) << line << "\n" << metrics;
    }
    // An empty absentLine means the case has nothing to rule out.
    if (!c.absentLine.empty()) {
        EXPECT_EQ(metrics.find("\n" + c.absentLine + "\n"), std::string::npos) << metrics;
    }
}

INSTANTIATE_TEST_SUITE_P(Figures, HealthText, ::testing::ValuesIn(kCases), test::NameOf{});

// Every sample line belongs to a metric that a HELP and a TYPE line introduced before it, as the
// text format asks, and every counter's name ends in _total.
TEST(HealthMetrics, EverySampleHasItsHelpAndType) {
    const std::string metrics = healthMetrics(busy());
    std::string helped, typed, type;
    std::size_t samples = 0;
    std::size_t start = 0;
    while (start < metrics.size()) {
        const std::size_t end = metrics.find('\n', start);
        const std::string line = metrics.substr(start, end - start);
        start = end + 1;
        if (line.rfind("# HELP ", 0) == 0) {
            // The metric name is the word after "# HELP ", up to the next space.
            helped = line.substr(7, line.find(' ', 7) - 7);
        } else if (line.rfind("# TYPE ", 0) == 0) {
            typed = line.substr(7, line.find(' ', 7) - 7);
            // The type is the last word of the TYPE line, for example "counter" or "gauge".
            type = line.substr(line.rfind(' ') + 1);
            EXPECT_EQ(typed, helped);
            // A metric must be a counter exactly when its name ends in _total, so a gauge named
            // ..._total fails as well.
            EXPECT_EQ(type == "counter", typed.ends_with("_total")) << typed;
        } else {
            // A sample's metric name ends at its label set '{' or at the space before its value.
            const std::string name = line.substr(0, line.find_first_of("{ "));
            EXPECT_EQ(name, typed) << line;
            ++samples;
        }
    }
    EXPECT_EQ(samples, 21u); // eleven figures, two of each export kind, three of each forwarding target
}

// addReceived sums (10 + 5 = 15). addMail(true) counts a sent mail and addMail(false) a failed
// one. addStored also sets the last event time.
TEST(HealthCounters, CountsWhatItIsGiven) {
    HealthCounters counters;
    counters.addReceived(10);
    counters.addReceived(5);
    counters.addFilteredOut(3);
    counters.addStored(12, 1700000001);
    counters.addKernelDropped(4);
    counters.addMail(true);
    counters.addMail(false);
    counters.addMail(false);
    counters.noteExport(HealthCounters::ExportKind::Database, true, 1700000002);
    const HealthFigures f = counters.figures();
    EXPECT_EQ(f.datagramsReceived, 15u);
    EXPECT_EQ(f.eventsFilteredOut, 3u);
    EXPECT_EQ(f.eventsStored, 12u);
    EXPECT_EQ(f.lastEventTime, 1700000001);
    EXPECT_EQ(f.kernelDropped, 4u);
    EXPECT_EQ(f.mailsSent, 1u);
    EXPECT_EQ(f.mailsFailed, 2u);
    EXPECT_EQ(f.databaseExport, (HealthFigures::Export{1700000002, true}));
    // An export kind that was never noted keeps a default-constructed Export.
    EXPECT_EQ(f.textExport, HealthFigures::Export{});
}

TEST(HealthWriter, WritesBothFilesWithTheDataDirectorysMode) {
    test::TempDir dir;
    ErrorReporter reporter;
    HealthWriter writer(dir.path(), reporter, [] { return busy(); });
    writer.write();
    const std::string json = test::readFile(dir.path() + "/status.json");
    EXPECT_NE(json.find("\"kernelDropped\":1204"), std::string::npos) << json;
    EXPECT_NE(test::readFile(dir.path() + "/metrics.prom").find("kestrelpoint_kernel_dropped_total 1204\n"),
              std::string::npos);
    for (const char* name : {"/status.json", "/metrics.prom"}) {
        struct stat st {};
        ASSERT_EQ(::stat((dir.path() + name).c_str(), &st), 0);
        // Masking with 07777 also covers the setuid, setgid and sticky bits, so they must be clear
        // as well.
        EXPECT_EQ(st.st_mode & 07777, 0660u) << name;
    }
}

} // namespace
} // namespace kp
