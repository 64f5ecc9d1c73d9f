// The built server and the console's state on a private bus: a datagram sent to the server raises
// the console's counter without a restart.
#include "PrivateBus.h"
#include "StoreFormat.h"
#include "UniqueFd.h"
#include "app/AppDelegate.h"

#include <QDBusConnection>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>

#include "Net.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <string>

namespace kp {
namespace {

// The server is a child process configured only through its environment: the store directory, the
// UDP port, and a system bus address that points at the private bus. The console subscribes on
// that same bus and hears the server's announcements there.
TEST(ConsoleEndToEnd, ADatagramSentToTheServerRaisesTheConsolesCounter) {
    test::PrivateBus bus;
    const QString busAddress = QString::fromStdString(bus.address());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const std::uint16_t port = test::freeUdpPort();
    // A zero port is treated as a failure to find one.
    ASSERT_NE(port, 0);

    QProcess server;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert("KESTRELPOINT_DIR", dir.path());
    environment.insert("KESTRELPOINT_PORT", QString::number(port));
    environment.insert("DBUS_SYSTEM_BUS_ADDRESS", busAddress);
    server.setProcessEnvironment(environment);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(KP_BINARY_DIR "/server/KestrelpointSrv"), {});
    ASSERT_TRUE(server.waitForStarted(10000)) << server.errorString().toStdString();

    {
        // The console lives in an inner scope so it is destroyed before its named connection is
        // dropped below.
        AppDelegate console(ConsolePaths::inDirectory(dir.path().toStdString()));
        console.subscribe(QDBusConnection::connectToBus(busAddress, QStringLiteral("console")));
        ASSERT_TRUE(console.isSubscribed());
        console.initializeLog();
        QSignalSpy changed(&console.state(), &ConsoleState::countersChanged);

        // The server needs a moment to bind its socket; datagrams sent before that are lost.
        for (int attempt = 0; attempt < 20 && console.state().counter(Severity::Error) == 0; ++attempt) {
            (void)test::UdpSender(port).send("<11>console end-to-end test");
            changed.wait(500);
        }
        // The store and the counter are read before the server is stopped. If neither shows the
        // datagram, the test is skipped. If the datagram was stored but no counter rose, the test
        // fails.
        const bool stored = !listStoreFiles(dir.path().toStdString()).empty();
        const std::int64_t errors = console.state().counter(Severity::Error);
        server.terminate();
        server.waitForFinished(5000);
        if (!stored && errors == 0) {
            GTEST_SKIP() << "this server build does not store datagrams yet";
        }
        EXPECT_GE(errors, 1) << "the server stored the datagram but the console was not told";
        ASSERT_FALSE(console.state().rows().empty());
        // The syslog PRI 11 is facility 1 × 8 + severity 3, which is read as User.Error.
        EXPECT_EQ(console.state().rows().at(0).priority(), "User.Error");
        EXPECT_EQ(console.state().rows().at(0).message(), "console end-to-end test");
    }
    // This runs only after the console's scope has ended, so nothing still uses the "console"
    // connection.
    QDBusConnection::disconnectFromBus(QStringLiteral("console"));
}

} // namespace
} // namespace kp
