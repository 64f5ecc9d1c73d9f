// The built KestrelpointSrv with filters and actions read through the command pipe: what the
// filters reject is neither stored nor acted on; what they accept is stored and starts every
// action's command, in list order, with its substituted argument and its own environment.
#include "CommandRecorder.h"
#include "DateFormatter.h"
#include "Net.h"
#include "PipeMessage.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "StoreFormat.h"
#include "TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::recordedRuns;
using test::storeLines;
using test::waitUntil;
using ::testing::AnyOf;
using ::testing::ElementsAre;
using json = nlohmann::json;

constexpr const char* kDateFormat = "yyyy-MM-dd HH:mm:ss";

json anyHost(json record) {
    record.update({{"IP", "0.0.0.0"}, {"Mask", "0"}});
    return record;
}

// The stored event whose message ends with `tail`, if any.
std::optional<EventRecord> storedEndingWith(const std::string& directory, const std::string& tail) {
    for (const auto& line : storeLines(directory)) {
        const auto event = parseStoreLine(line);
        if (event && event->Message.ends_with(tail)) {
            return EventRecord{std::string(event->Date), std::string(event->Priority),
                               std::string(event->Host), std::string(event->Message)};
        }
    }
    return std::nullopt;
}

// The runs of `command` whose one argument mentions `text`.
std::vector<test::RecordedRun> runsMentioning(const std::string& command, const std::string& text) {
    auto runs = recordedRuns(command);
    std::erase_if(runs, [&](const test::RecordedRun& run) {
        return run.args.size() != 1 || run.args[0].find(text) == std::string::npos;
    });
    return runs;
}

TEST(ActionsE2e, FilteredEventsAreDroppedAndAcceptedOnesRunEveryActionInOrder) {
    ::setenv("TZ", "UTC", 1); // "$date" is compared with this process's own formatting
    test::TempDir commands;
    const std::string first = test::recordingCommand(commands, "first");
    const std::string second = test::recordingCommand(commands, "second");
    test::ServerProcess server("", {}, {{"TZ", "UTC"}});
    ASSERT_TRUE(server.waitUntilReady()) << server.errorOutput();
    const std::string port = std::to_string(server.port());

    // Only messages about disks, and never a debug one; both actions take every event.
    json document = loadSettingsDocument(server.settingsPath()).object;
    ASSERT_FALSE(document.empty());
    document["dateFormat"] = kDateFormat;
    document["includeFiltersArray"] = json::array(
        {anyHost({{"Name", "disks"}, {"Facility", "*"}, {"Severity", "*"}, {"Message", "*disk*"}})});
    document["excludeFiltersArray"] = json::array(
        {anyHost({{"Name", "no debug"}, {"Facility", "*"}, {"Severity", "Debug"}, {"Message", "*"}})});
    auto action = [](const std::string& command, const char* arguments, const char* environment) {
        return anyHost(
            {{"Name", "run"},
             {"Facility", "*"},
             {"Severity", "*"},
             {"Message", "*"},
             {"runCommand", {{"Command", command}, {"Arguments", arguments}, {"Environment", environment}}},
             {"sendEmail", json::object()},
             {"setEvent", json::object()}});
    };
    document["actionsArray"] = json::array(
        {action(first, "$host said \"$message\" at $priority; $HOST stays", "KP_ACTION:first\nKP_NOTE:a b=c"),
         action(second, "[$date] $priority $message", "KP_ACTION:second")});
    ASSERT_TRUE(writeSettingsDocument(server.settingsPath(), document));
    ASSERT_TRUE(pipe_message::send(server.pipePath(), pipe_message::readCommand()));

    // The reload happens on the server's own time: probe until a probe's command runs.
    int probes = 0;
    ASSERT_TRUE(waitUntil(
        [&] {
            test::UdpSender(server.port()).send("<13>disk probe " + std::to_string(++probes));
            std::this_thread::sleep_for(50ms);
            return !runsMentioning(first, "disk probe").empty();
        },
        10s))
        << server.errorOutput();

    // Not included, then included but excluded, then accepted: the receiver keeps this order.
    ASSERT_EQ(
        test::runToEnd({"logger", "-n", "127.0.0.1", "-P", port, "-d", "-p", "user.notice", "cpu idle"}), 0);
    ASSERT_EQ(
        test::runToEnd({"logger", "-n", "127.0.0.1", "-P", port, "-d", "-p", "user.debug", "disk check"}), 0);
    ASSERT_EQ(
        test::runToEnd({"logger", "-n", "127.0.0.1", "-P", port, "-d", "-p", "local3.err", "disk full"}), 0);
    // The two commands run side by side: either may finish first.
    ASSERT_TRUE(waitUntil(
        [&] {
            return runsMentioning(first, "disk full").size() == 1 &&
                   runsMentioning(second, "disk full").size() == 1;
        },
        10s))
        << server.errorOutput();

    const auto stored = storedEndingWith(server.dataDirectory(), "disk full");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->Priority, "Local3.Error");
    EXPECT_EQ(stored->Host, "127.0.0.1");
    EXPECT_FALSE(storedEndingWith(server.dataDirectory(), "cpu idle"));
    EXPECT_FALSE(storedEndingWith(server.dataDirectory(), "disk check"));

    const auto firstRuns = runsMentioning(first, "disk full");
    const auto secondRuns = runsMentioning(second, "disk full");
    ASSERT_EQ(firstRuns.size(), 1u);
    ASSERT_EQ(secondRuns.size(), 1u);
    EXPECT_THAT(firstRuns[0].args,
                ElementsAre("127.0.0.1 said \"" + stored->Message + "\" at Local3.Error; $HOST stays"));
    EXPECT_THAT(firstRuns[0].env, ElementsAre("KP_ACTION=first", "KP_NOTE=a b=c"));
    // The stored date is the instant rounded to the second, "$date" shows the instant itself: the
    // same second or the one before.
    const DateFormatter formatter = DateFormatter::display(kDateFormat);
    const double rounded = std::stod(stored->Date);
    auto argumentAt = [&](double seconds) {
        return "[" + formatter.format(seconds) + "] Local3.Error " + stored->Message;
    };
    EXPECT_THAT(secondRuns[0].args, ElementsAre(AnyOf(argumentAt(rounded), argumentAt(rounded - 1))));
    EXPECT_THAT(secondRuns[0].env, ElementsAre("KP_ACTION=second"));
    EXPECT_LT(firstRuns[0].pid, secondRuns[0].pid) << "the first action's command starts first";

    for (const auto* rejected : {"cpu idle", "disk check"}) {
        EXPECT_TRUE(runsMentioning(first, rejected).empty()) << rejected;
        EXPECT_TRUE(runsMentioning(second, rejected).empty()) << rejected;
    }
}

} // namespace
} // namespace kp
