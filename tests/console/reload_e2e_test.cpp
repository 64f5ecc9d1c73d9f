// The server's store notifier with its queue forced small, a private bus and the console's own
// listener, state and loader: notifications the notifier had to drop while the bus was stalled
// cost the console no event, since the "Reload" that follows has it read the store again.
#include "PrivateBus.h"
#include "ServerProcess.h"
#include "StoreAppender.h"
#include "StoreFormat.h"
#include "app/AppDelegate.h"
#include "daemon/ErrorReporter.h"
#include "receiver/DayFileCache.h"
#include "storesignal/DbusStoreNotifier.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <set>
#include <string>

namespace kp {
namespace {

using namespace std::chrono_literals;

TEST(ReloadEndToEnd, NotificationsDroppedOnAStalledBusCostTheConsoleNoEvent) {
    test::PrivateBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    const QString busAddress = QString::fromStdString(bus.address());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::string data = dir.path().toStdString();
    const double now = static_cast<double>(std::time(nullptr));
    const std::string dayFile = DayFileCache(data).pathFor(now);
    const std::string date = std::to_string(static_cast<long long>(now));

    constexpr int kEvents = 2000;
    std::size_t dropped = 0;
    {
        AppDelegate console(ConsolePaths::inDirectory(data));
        console.subscribe(QDBusConnection::connectToBus(busAddress, QStringLiteral("console")));
        ASSERT_TRUE(console.isSubscribed());
        console.initializeLog();

        ErrorReporter reporter(std::chrono::seconds(3600), [](const std::string&) {});
        DbusStoreNotifier notifier(reporter,
                                   {.queueBytes = 20000, .signalLimit = 100, .reconnectInterval = 50ms});
        StoreAppender appender;
        // Each event is stored, then announced, as the receiver does. The bus stalls before the
        // notifier's first round, so that round waits for it throughout and its queue overflows.
        bus.process().signal(SIGSTOP);
        for (int i = 0; i < kEvents; ++i) {
            if (i == kEvents * 3 / 4) {
                dropped = notifier.dropped();
                bus.process().signal(SIGCONT);
                notifier.flush();
            }
            const std::string host = "10.0.0." + std::to_string(i % 250);
            const std::string message = "event " + std::to_string(i);
            std::string line;
            appendStoreLine(line, date, "User.Notice", host, message);
            ASSERT_TRUE(appender.append(dayFile, line));
            notifier.post(
                std::vector<StoreChange>{{StoreChange::Kind::Set, date, "User.Notice", host, message}});
        }
        notifier.flush();
        ASSERT_GT(dropped, 0u) << "the stalled bus made the notifier drop nothing";

        const bool complete = test::waitUntil(
            [&] {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
                return !console.state().isReloading() && console.state().rows().size() == kEvents;
            },
            30s);
        std::set<std::string> messages;
        for (const auto& row : console.state().rows()) {
            messages.insert(std::string(row.message()));
        }
        EXPECT_TRUE(complete) << console.state().rows().size() << " rows";
        EXPECT_EQ(messages.size(), static_cast<std::size_t>(kEvents)) << "every event once";
    }
    QDBusConnection::disconnectFromBus(QStringLiteral("console"));
}

} // namespace
} // namespace kp
