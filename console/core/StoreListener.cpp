#include "core/StoreListener.h"

#include "core/ConsoleState.h"
#include "StoreSignal.h"

#include <QDBusArgument>
#include <QDBusMessage>

namespace kp {
namespace {

constexpr int kRoundTripTimeoutMs = 2000;

QString text(const char* s) {
    return QString::fromLatin1(s);
}

} // namespace

StoreListener::StoreListener(QDBusConnection bus, ConsoleState& state, QObject* parent)
    : QObject(parent), bus_(std::move(bus)), state_(state) {
    if (bus_.isConnected()) {
        subscribed_ = bus_.connect(QString(), text(store_signal::kPath), text(store_signal::kInterface),
                                   text(store_signal::kMember), text(store_signal::kSignature), this,
                                   SLOT(storeSignal(QDBusMessage)));
    }
    if (subscribed_) {
        // The match rule goes to the bus without waiting; one round trip on the same connection
        // makes sure the bus applies it before the console reads the store.
        bus_.call(QDBusMessage::createMethodCall(
                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                      QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")),
                  QDBus::Block, kRoundTripTimeoutMs);
    }
}

StoreListener::~StoreListener() {
    if (subscribed_) {
        bus_.disconnect(QString(), text(store_signal::kPath), text(store_signal::kInterface),
                        text(store_signal::kMember), text(store_signal::kSignature), this,
                        SLOT(storeSignal(QDBusMessage)));
    }
}

void StoreListener::storeSignal(const QDBusMessage& message) {
    if (message.signature() != text(store_signal::kSignature) || message.arguments().size() != 1) {
        return;
    }
    const auto batch = message.arguments().constFirst().value<QDBusArgument>();
    QList<QMap<QString, QString>> notifications;
    batch >> notifications;
    for (const auto& notification : notifications) {
        state_.syslogNotify(notification);
    }
}

} // namespace kp
