/*
 * Tests the console's desktop notifications over a private session bus. A fake notification
 * service is exported on one named connection, and the console's DbusDesktopNotifier calls it from
 * another, as two separate programs would. ConsoleState batches feed PopupAlerts, which passes
 * alerts to the notifier only while desktop notifications are enabled. The urgency hint comes from
 * the event's severity level. SetUp connects both connections and TearDown drops them by name.
 * offerService must run before alerts are raised, or the call finds no service.
 */
#include "CaseName.h"
#include "PrivateBus.h"
#include "StoreChange.h"
#include "alerts/DesktopNotifier.h"
#include "alerts/PopupAlerts.h"
#include "alerts/SoundPlayer.h"
#include "core/ConsoleState.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>
#include <QVariantMap>

#include <gtest/gtest.h>

namespace kp {
namespace {

using namespace std::chrono_literals;

// The desktop's notification service as the test's stand-in: records what each call carries.
class StandInNotifications : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // One recorded Notify call. urgency stays -1 unless Notify fills it in.
    struct Call {
        QString appName;
        QString summary;
        QString body;
        int urgency = -1;
    };
    std::vector<Call> calls;

public Q_SLOTS:
    // Exported as a D-Bus method through ExportAllSlots. Its argument types must match the
    // interface's Notify signature for the call to resolve. It returns the number of calls so far
    // as the notification id, starting at 1.
    uint Notify(const QString& appName, uint /*replacesId*/, const QString& /*appIcon*/,
                const QString& summary, const QString& body, const QStringList& /*actions*/,
                const QVariantMap& hints, int /*expireTimeout*/) {
        const QVariant urgency = hints.value(QStringLiteral("urgency"));
        // The hint must travel as a D-Bus byte, which arrives as an unsigned char.
        const int received = urgency.metaType() == QMetaType::fromType<uchar>() ? urgency.value<uchar>() : -2;
        calls.push_back({appName, summary, body, received});
        return static_cast<uint>(calls.size());
    }
};

// play does nothing, so alerts can be raised without audio.
struct SilentSound : SoundPlayer {
    void play(const QString& /*path*/) override {}
};

// All nine severity names. Passing them as the display list lets an event of any severity raise a
// popup.
const QStringList kAllSeverities{"Emergency", "Alert",         "Critical", "Error",  "Warning",
                                 "Notice",    "Informational", "Debug",    "Unknown"};

// A single stored Set change from host web01. The notification summary is checked to contain that
// host.
std::vector<StoreChange> stored(const char* priority, const char* message) {
    return {{StoreChange::Kind::Set, "1765000000", priority, "web01", message}};
}

// The console's notifier and the stand-in service on a session bus of the test's own, each on a
// connection of its own as two programs would be.
class DesktopNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        const QString address = QString::fromStdString(bus_.address());
        consoleBus_ = QDBusConnection::connectToBus(address, QStringLiteral("console"));
        desktopBus_ = QDBusConnection::connectToBus(address, QStringLiteral("desktop"));
        ASSERT_TRUE(consoleBus_.isConnected() && desktopBus_.isConnected());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("console"));
        QDBusConnection::disconnectFromBus(QStringLiteral("desktop"));
    }
    void offerService() {
        ASSERT_TRUE(desktopBus_.registerObject(QLatin1String(DbusDesktopNotifier::kPath), &service_,
                                               QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(desktopBus_.registerService(QLatin1String(DbusDesktopNotifier::kService)));
    }

    test::PrivateBus bus_;
    // Built from an empty name until SetUp assigns the real connections.
    QDBusConnection consoleBus_{QString()};
    QDBusConnection desktopBus_{QString()};
    StandInNotifications service_;
};

struct UrgencyCase {
    const char* name;
    const char* priority;
    int urgency; // the default levels: 2 for Emergency to Critical, 1 for Error to Notice, 0 below
};

class UrgencyTest : public DesktopNotifierTest, public ::testing::WithParamInterface<UrgencyCase> {};

TEST_P(UrgencyTest, AnAlertReachesTheServiceWithItsLevelAsUrgency) {
    offerService();
    ConsoleState state;
    SilentSound sound;
    // Every timing argument is 1 ms, so nothing in the popups waits long.
    PopupAlerts alerts(state, sound, nullptr, nullptr, {1ms, 1ms, 1ms}, 1ms);
    DbusDesktopNotifier notifier(consoleBus_);
    alerts.setDesktopNotifier(&notifier);
    // One popup event, no sound, every severity displayed and none played.
    state.setPopupFields(1, QString(), kAllSeverities, {});
    state.setDesktopNotifications(true);

    state.applyBatch(stored(GetParam().priority, "disk full"));

    // Delivery over the bus is asynchronous, so the test polls up to 5 s for the first call.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service_.calls.empty(); }, 5000));
    const auto& call = service_.calls.front();
    EXPECT_EQ(call.appName, "Kestrelpoint");
    EXPECT_TRUE(call.summary.contains(QStringLiteral("web01"))) << call.summary.toStdString();
    EXPECT_EQ(call.body, "disk full");
    // With the default levels, Emergency gives 2, Warning gives 1 and Debug gives 0.
    EXPECT_EQ(call.urgency, GetParam().urgency);
}

INSTANTIATE_TEST_SUITE_P(Levels, UrgencyTest,
                         ::testing::Values(UrgencyCase{"Severe", "Kernel.Emergency", 2},
                                           UrgencyCase{"Moderate", "User.Warning", 1},
                                           UrgencyCase{"Normal", "Local7.Debug", 0}),
                         test::NameOf{});

TEST_F(DesktopNotifierTest, NothingReachesTheDesktopWhileTheOptionIsOff) {
    offerService();
    ConsoleState state;
    SilentSound sound;
    PopupAlerts alerts(state, sound, nullptr, nullptr, {1ms, 1ms, 1ms}, 1ms);
    DbusDesktopNotifier notifier(consoleBus_);
    alerts.setDesktopNotifier(&notifier);
    state.setPopupFields(1, QString(), kAllSeverities, {});
    QSignalSpy shown(&alerts, &PopupAlerts::popupShown);

    // The first batch arrives while the option is still off, so it may raise only a popup. The
    // second arrives after the option is turned on.
    state.applyBatch(stored("Kernel.Emergency", "popup only"));
    state.setDesktopNotifications(true);
    state.applyBatch(stored("Kernel.Emergency", "both"));

    // Waits until both popups were shown and the service has a call. The extra 100 ms lets a late
    // call from the first batch show up before the count is checked.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !service_.calls.empty() && shown.size() == 2; }, 5000));
    QTest::qWait(100);
    ASSERT_EQ(service_.calls.size(), 1U);
    EXPECT_EQ(service_.calls.front().body, "both");
}

TEST_F(DesktopNotifierTest, AMissingServiceIsReportedOnceNotPerAlert) {
    // No service is offered here, so each of the three notify calls fails.
    DbusDesktopNotifier notifier(consoleBus_);
    QSignalSpy unavailable(&notifier, &DbusDesktopNotifier::unavailable);

    for (int i = 0; i < 3; ++i) {
        notifier.notify({QStringLiteral("Error from web01"), QStringLiteral("disk full"), 1});
    }

    ASSERT_TRUE(unavailable.wait(5000));
    // After the first report, a 200 ms grace period lets any repeat arrive before the count is
    // checked. The report must carry a non-empty message.
    QTest::qWait(200);
    EXPECT_EQ(unavailable.size(), 1);
    EXPECT_FALSE(unavailable.front().front().toString().isEmpty());
}

} // namespace
} // namespace kp

#include "desktop_notifier_test.moc"
