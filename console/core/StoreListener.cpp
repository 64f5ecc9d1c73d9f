/*
 * Subscribes to the server's store-change D-Bus signal and decodes each signal's array of string
 * maps into StoreChange values. receive gathers changes and applies them as one batch through
 * ConsoleState::applyBatch when kGatherLimit are waiting, on the first batch, or once
 * gatherInterval_ has passed since the last apply. Otherwise the single-shot timer applies them
 * when the interval ends. The destructor removes the subscription the constructor made.
 */
#include "core/StoreListener.h"

#include "StoreSignal.h"
#include "core/ConsoleState.h"

#include <QDBusArgument>
#include <QDBusMessage>

#include <iterator>

namespace kp {
namespace {

constexpr int kRoundTripTimeoutMs = 2000;

QString text(const char* s) {
    return QString::fromLatin1(s);
}

// Unknown keys are ignored and missing keys keep the change's defaults; for a repeated key, the
// last value wins.
void readEntry(const QDBusArgument& argument, StoreChange& change) {
    QString key;
    QString value;
    argument.beginMapEntry();
    argument >> key >> value;
    argument.endMapEntry();
    if (key == QLatin1String(store_signal::kType)) {
        change.kind = kindOfType(value.toStdString());
    } else if (key == QLatin1String(store_signal::kDate)) {
        change.Date = value.toStdString();
    } else if (key == QLatin1String(store_signal::kPriority)) {
        change.Priority = value.toStdString();
    } else if (key == QLatin1String(store_signal::kHost)) {
        change.Host = value.toStdString();
    } else if (key == QLatin1String(store_signal::kMessage)) {
        change.Message = value.toStdString();
    }
}

} // namespace

// Clears `changes` first, then adds one change per map, in the signal's order.
const QDBusArgument& operator>>(const QDBusArgument& argument, std::vector<StoreChange>& changes) {
    changes.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        StoreChange change;
        argument.beginMap();
        while (!argument.atEnd()) {
            readEntry(argument, change);
        }
        argument.endMap();
        changes.push_back(std::move(change));
    }
    argument.endArray();
    return argument;
}

StoreListener::StoreListener(QDBusConnection bus, ConsoleState& state, QObject* parent,
                             std::chrono::milliseconds gatherInterval)
    : QObject(parent), bus_(std::move(bus)), state_(state), gatherInterval_(gatherInterval) {
    gatherTimer_.setSingleShot(true);
    connect(&gatherTimer_, &QTimer::timeout, this, &StoreListener::applyGathered);
    if (bus_.isConnected()) {
        // Only the server's signal: anyone on the bus may send one, but only the server's user may
        // own the name (the bus policy says so), and QtDBus delivers only what its owner sent.
        subscribed_ = bus_.connect(text(store_signal::kBusName), text(store_signal::kPath),
                                   text(store_signal::kInterface), text(store_signal::kMember),
                                   text(store_signal::kSignature), this, SLOT(storeSignal(QDBusMessage)));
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
        bus_.disconnect(text(store_signal::kBusName), text(store_signal::kPath),
                        text(store_signal::kInterface), text(store_signal::kMember),
                        text(store_signal::kSignature), this, SLOT(storeSignal(QDBusMessage)));
    }
}

void StoreListener::storeSignal(const QDBusMessage& message) {
    // A message with another signature, or not exactly one argument, is dropped without applying
    // anything.
    if (message.signature() != text(store_signal::kSignature) || message.arguments().size() != 1) {
        return;
    }
    std::vector<StoreChange> changes;
    message.arguments().constFirst().value<QDBusArgument>() >> changes;
    receive(std::move(changes));
}

void StoreListener::receive(std::vector<StoreChange> changes) {
    if (gathered_.empty()) {
        gathered_ = std::move(changes);
    } else {
        gathered_.insert(gathered_.end(), std::make_move_iterator(changes.begin()),
                         std::make_move_iterator(changes.end()));
    }
    // An invalid timer means nothing has been applied yet, so the first changes are applied at
    // once.
    const auto since = std::chrono::milliseconds(sinceApplied_.isValid() ? sinceApplied_.elapsed() : 0);
    if (gathered_.size() >= kGatherLimit || !sinceApplied_.isValid() || since >= gatherInterval_) {
        applyGathered();
    } else if (!gatherTimer_.isActive()) {
        // Example: with a 200 ms interval and the last apply 50 ms ago, the timer runs 150 ms. A
        // running timer is left alone, so later changes join the same batch.
        gatherTimer_.start(gatherInterval_ - since);
    }
}

void StoreListener::applyGathered() {
    // Stopping the timer keeps an apply triggered by the limit from being followed by a leftover
    // timeout.
    gatherTimer_.stop();
    if (gathered_.empty()) {
        return;
    }
    std::vector<StoreChange> changes;
    // Swapping leaves gathered_ empty before applyBatch runs, so new changes start the next batch.
    changes.swap(gathered_);
    sinceApplied_.restart();
    state_.applyBatch(changes);
}

} // namespace kp
