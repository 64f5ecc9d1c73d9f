#include "PrivateBus.h"
#include "StoreSignal.h"
#include "core/ConsoleState.h"
#include "core/StoreListener.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace kp {
namespace {

using Notification = QMap<QString, QString>;
using Batch = QList<Notification>;

Notification event(const QString& type, const QString& priority, const QString& message) {
    return {{"Type", type},
            {"Date", "1796644800"},
            {"Priority", priority},
            {"Host", "10.0.0.7"},
            {"Message", message}};
}

// The console's listener and a sender standing in for the server, on a bus of the test's own.
class StoreListenerTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        qDBusRegisterMetaType<Notification>();
        qDBusRegisterMetaType<Batch>();
    }

    void SetUp() override {
        const QString address = QString::fromStdString(bus_.address());
        listenerBus_ = QDBusConnection::connectToBus(address, QStringLiteral("console"));
        senderBus_ = QDBusConnection::connectToBus(address, QStringLiteral("server"));
        forgerBus_ = QDBusConnection::connectToBus(address, QStringLiteral("forger"));
        ASSERT_TRUE(listenerBus_.isConnected() && senderBus_.isConnected() && forgerBus_.isConnected());
        ASSERT_TRUE(senderBus_.registerService(QLatin1String(store_signal::kBusName)));
    }

    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("console"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
        QDBusConnection::disconnectFromBus(QStringLiteral("forger"));
    }

    static void sendOn(QDBusConnection& bus, const QVariant& argument,
                       const char* member = store_signal::kMember) {
        auto signal =
            QDBusMessage::createSignal(QLatin1String(store_signal::kPath),
                                       QLatin1String(store_signal::kInterface), QLatin1String(member));
        signal << argument;
        ASSERT_TRUE(bus.send(signal));
    }
    void send(const QVariant& argument, const char* member = store_signal::kMember) {
        sendOn(senderBus_, argument, member);
    }

    test::PrivateBus bus_;
    QDBusConnection listenerBus_{QString()};
    QDBusConnection senderBus_{QString()}; // owns the server's name
    QDBusConnection forgerBus_{QString()};
};

TEST_F(StoreListenerTest, AppliesASignalsChangesInOrderAsOneBatch) {
    ConsoleState state;
    StoreListener listener(listenerBus_, state);
    ASSERT_TRUE(listener.isSubscribed());
    QSignalSpy changed(&state, &ConsoleState::countersChanged);
    QSignalSpy inserted(&state.events(), &QAbstractItemModel::rowsInserted);

    // Signals that are not the store notification are ignored: another member, another signature.
    send(QVariant::fromValue(Batch{event("Set", "Kernel.Emergency", "other member")}), "Other");
    send(QVariant::fromValue(QStringList{"Set", "Kernel.Emergency"}));
    auto withExtraKey = event("Set", "Local7.Debug", "d");
    withExtraKey.insert("Extra", "not an event field");
    send(QVariant::fromValue(Batch{event("Set", "User.Error", "a"), event("Set", "Alert.Debug", "b"),
                                   event("Remove", "User.Error", "a"), event("Flush", "User.Error", "c"),
                                   withExtraKey}));
    ASSERT_TRUE(changed.wait(10000));
    QTest::qWait(50); // a second announcement of the same signal would be here by now
    EXPECT_EQ(changed.count(), 1);
    EXPECT_EQ(inserted.count(), 1);
    EXPECT_EQ(state.counters(), (SeverityCounts{0, 1, 0, 0, 0, 0, 0, 1, 0}));
    ASSERT_EQ(state.rows().size(), 2u);
    EXPECT_EQ(state.rows().at(0).toRecord(), (EventRecord{"1796644800", "Local7.Debug", "10.0.0.7", "d"}));
    EXPECT_EQ(state.rows().at(1).message(), "b");
}

TEST_F(StoreListenerTest, ASignalForgedByAnotherConnectionChangesNothing) {
    ConsoleState state;
    StoreListener listener(listenerBus_, state);
    ASSERT_TRUE(listener.isSubscribed());
    QSignalSpy changed(&state, &ConsoleState::countersChanged);

    // Sent first: if it were taken, it would be applied before the server's own signal.
    sendOn(forgerBus_, QVariant::fromValue(Batch{event("Set", "Kernel.Emergency", "forged")}));
    send(QVariant::fromValue(Batch{event("Set", "User.Notice", "from the server")}));
    ASSERT_TRUE(changed.wait(10000));
    QTest::qWait(100); // time for the forged one to be applied too, were it taken
    ASSERT_EQ(state.rows().size(), 1u);
    EXPECT_EQ(state.rows().at(0).message(), "from the server");
    EXPECT_EQ(state.counters(), (SeverityCounts{0, 0, 0, 0, 0, 1, 0, 0, 0}));

    // With the server gone and its name without an owner, a forged signal is still ignored.
    QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    sendOn(forgerBus_, QVariant::fromValue(Batch{event("Set", "Kernel.Emergency", "forged again")}));
    QTest::qWait(100);
    EXPECT_EQ(state.rows().size(), 1u);
}

std::vector<StoreChange> signalOf(int first, int count) {
    std::vector<StoreChange> changes;
    for (int i = first; i < first + count; ++i) {
        changes.push_back({StoreChange::Kind::Set, "1796644800", "User.Notice", "h", std::to_string(i)});
    }
    return changes;
}

// Signals close together are applied together, in order; a signal after a quiet spell at once;
// what is gathered never exceeds the limit.
TEST(StoreListenerGathering, AppliesSignalsCloseTogetherAsOneBatch) {
    ConsoleState state;
    QSignalSpy changed(&state, &ConsoleState::countersChanged);
    {
        StoreListener listener(QDBusConnection(QStringLiteral("not connected")), state, nullptr,
                               std::chrono::hours(1));
        listener.receive(signalOf(0, 10));
        EXPECT_EQ(state.rows().size(), 10u); // the first after a quiet spell: at once
        listener.receive(signalOf(10, 10));
        listener.receive({{StoreChange::Kind::Remove, "1796644800", "User.Notice", "h", "3"}});
        EXPECT_EQ(state.rows().size(), 10u);
        EXPECT_EQ(listener.gathered(), 11u);
        // Reaching the limit applies everything gathered, as one batch.
        listener.receive(signalOf(20, static_cast<int>(StoreListener::kGatherLimit)));
        EXPECT_EQ(listener.gathered(), 0u);
        EXPECT_EQ(changed.count(), 2);
        ASSERT_EQ(state.rows().size(), 20u + StoreListener::kGatherLimit - 1);
        EXPECT_EQ(state.rows().at(0).message(), std::to_string(20 + StoreListener::kGatherLimit - 1));
        EXPECT_EQ(state.rows().at(state.rows().size() - 4).message(), "4"); // "3" went
    }
    StoreListener listener(QDBusConnection(QStringLiteral("not connected")), state, nullptr,
                           std::chrono::seconds(1));
    listener.receive(signalOf(100, 1));
    listener.receive(signalOf(101, 1));
    listener.receive(signalOf(102, 1));
    EXPECT_EQ(listener.gathered(), 2u);
    // The interval passes: the rest follows without another signal.
    ASSERT_TRUE(QTest::qWaitFor([&] { return listener.gathered() == 0; }, 10000));
    EXPECT_EQ(state.rows().at(0).message(), "102");
    EXPECT_EQ(changed.count(), 4);
}

TEST_F(StoreListenerTest, ADisconnectedBusMeansNoSubscription) {
    ConsoleState state;
    StoreListener listener(QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"),
                                                         QStringLiteral("nowhere")),
                           state);
    EXPECT_FALSE(listener.isSubscribed());
    QDBusConnection::disconnectFromBus(QStringLiteral("nowhere"));
}

} // namespace
} // namespace kp
