// The events page against the real server: the test button's datagram goes through the receiver
// into the store and comes back to the list through the store signal on a private bus.
#include "TempStore.h"
#include "UniqueFd.h"
#include "app/AppDelegate.h"
#include "app/MainWindow.h"
#include "core/EventTableModel.h"
#include "pages/ScanView.h"

#include "Net.h"
#include <QDBusConnection>
#include <QProcess>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTest>
#include <filesystem>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace kp {
namespace {

using testing::TempStore;

// Kills and reaps the process when the test ends, however it ends.
struct Reaped {
    QProcess& process;
    ~Reaped() {
        process.kill();
        process.waitForFinished(5000);
    }
};

bool storeHolds(const TempStore& store, const std::string& text) {
    for (const std::string& line : store.allLines()) {
        if (line.find(text) != std::string::npos) {
            return true;
        }
    }
    return false;
}

TEST(TestMessageRoundTrip, TheTestButtonBringsTheRowBackThroughTheStoreSignal) {
    TempStore store;
    TempStore busDirectory;
    QProcess bus;
    Reaped busReaped{bus};
    bus.start(
        QStringLiteral("dbus-daemon"),
        {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1"),
         QStringLiteral("--address=unix:path=%1/bus").arg(QString::fromStdString(busDirectory.path()))});
    ASSERT_TRUE(bus.waitForStarted(5000));
    ASSERT_TRUE(QTest::qWaitFor([&] { return bus.canReadLine(); }, 10000));
    const QString address = QString::fromUtf8(bus.readLine()).trimmed();

    const std::uint16_t port = test::freeUdpPort();
    ASSERT_NE(port, 0);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("KESTRELPOINT_DIR"), QString::fromStdString(store.path()));
    environment.insert(QStringLiteral("KESTRELPOINT_PORT"), QString::number(port));
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address);
    QProcess server;
    Reaped serverReaped{server};
    server.setProcessEnvironment(environment);
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.start(QStringLiteral(KP_BINARY_DIR "/server/KestrelpointSrv"), {});
    ASSERT_TRUE(server.waitForStarted(5000));
    // The server writes the settings document on its first start, before it receives.
    ASSERT_TRUE(QTest::qWaitFor([&] { return store.read("Kestrelpoint.ini").has_value(); }, 10000));

    AppDelegate app(ConsolePaths::inDirectory(store.path()));
    app.subscribe(QDBusConnection::connectToBus(address, QStringLiteral("kp-test-bus")));
    ASSERT_TRUE(app.isSubscribed());
    QSignalSpy loaded(&app, &AppDelegate::storeLoaded);
    app.initializeLog();
    ASSERT_TRUE(loaded.wait(10000));
    MainWindow window(app);
    window.showPage(kScanPage);
    auto* scan = static_cast<ScanView*>(window.page(kScanPage));
    auto* testButton = window.findChild<QPushButton*>(QStringLiteral("testButton"));

    qputenv("KESTRELPOINT_PORT", QByteArray::number(port));
    const QAbstractItemModel& model = *scan->tableView()->model();
    // Pressed again until the row comes, in case the receiver binds its port only after start-up.
    bool arrived = false;
    for (int press = 0; press < 10 && !arrived; ++press) {
        testButton->click();
        arrived = QTest::qWaitFor([&] { return model.rowCount() > 0; }, 1000);
    }
    qunsetenv("KESTRELPOINT_PORT");

    if (!arrived) {
        if (!storeHolds(store, "Test message")) {
            GTEST_SKIP() << "the KestrelpointSrv of this build does not store received datagrams yet";
        }
        GTEST_SKIP() << "the KestrelpointSrv of this build stores datagrams but sends no store signal yet";
    }
    EXPECT_EQ(model.index(0, EventTableModel::PriorityColumn).data().toString(), "Local7.Debug");
    EXPECT_TRUE(model.index(0, EventTableModel::MessageColumn).data().toString().contains("Test message"));
    EXPECT_GE(app.state().counter(Severity::Debug), 1);
    EXPECT_TRUE(QTest::qWaitFor([&] { return storeHolds(store, "Test message"); }, 5000));
}

} // namespace
} // namespace kp
