#include "core/ConsoleState.h"
#include "PrivateBus.h"
#include "core/StoreListener.h"
#include "StoreSignal.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QSignalSpy>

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
        ASSERT_TRUE(listenerBus_.isConnected() && senderBus_.isConnected());
    }

    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("console"));
        QDBusConnection::disconnectFromBus(QStringLiteral("server"));
    }

    void send(const QVariant& argument, const char* member = store_signal::kMember) {
        auto signal =
            QDBusMessage::createSignal(QLatin1String(store_signal::kPath),
                                       QLatin1String(store_signal::kInterface), QLatin1String(member));
        signal << argument;
        ASSERT_TRUE(senderBus_.send(signal));
    }

    test::PrivateBus bus_;
    QDBusConnection listenerBus_{QString()};
    QDBusConnection senderBus_{QString()};
};

TEST_F(StoreListenerTest, AppliesEachNotificationOfABatchInOrder) {
    ConsoleState state;
    StoreListener listener(listenerBus_, state);
    ASSERT_TRUE(listener.isSubscribed());
    QSignalSpy changed(&state, &ConsoleState::countersChanged);

    // Signals that are not the store notification are ignored: another member, another signature.
    send(QVariant::fromValue(Batch{event("Set", "Kernel.Emergency", "other member")}), "Other");
    send(QVariant::fromValue(QStringList{"Set", "Kernel.Emergency"}));
    send(QVariant::fromValue(Batch{event("Set", "User.Error", "a"), event("Set", "Alert.Debug", "b"),
                                   event("Remove", "User.Error", "a"), event("Flush", "User.Error", "c"),
                                   event("Set", "Local7.Debug", "d")}));
    while (changed.count() < 4 && changed.wait(10000)) {
    }
    ASSERT_EQ(changed.count(), 4);
    EXPECT_EQ(state.counters(), (SeverityCounts{0, 1, 0, 0, 0, 0, 0, 1, 0}));
    ASSERT_EQ(state.rows().size(), 2u);
    EXPECT_EQ(state.rows().at(0).toRecord(), (EventRecord{"1796644800", "Local7.Debug", "10.0.0.7", "d"}));
    EXPECT_EQ(state.rows().at(1).message(), "b");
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
