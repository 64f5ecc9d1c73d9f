#pragma once

#include <QDBusConnection>
#include <QObject>

#include "StoreChange.h"

#include <vector>

class QDBusArgument;
class QDBusMessage;

namespace kp {

// Reads the signal's argument (aa{ss}) into `changes`, in order. Keys other than the five are
// skipped; a missing key leaves its text empty.
const QDBusArgument& operator>>(const QDBusArgument& argument, std::vector<StoreChange>& changes);

class ConsoleState;

// Follows the store notification: the server's signal on the bus carries one batch of store
// changes, read straight into StoreChange values and handed to the console state as one batch, on
// the main thread. Owned by the AppDelegate; the subscription lasts as long as the object.
class StoreListener : public QObject {
    Q_OBJECT
public:
    StoreListener(QDBusConnection bus, ConsoleState& state, QObject* parent = nullptr);
    ~StoreListener() override;
    StoreListener(const StoreListener&) = delete;
    StoreListener& operator=(const StoreListener&) = delete;

    // False when the bus cannot be reached: the console then shows the store as loaded at start.
    [[nodiscard]] bool isSubscribed() const { return subscribed_; }

private Q_SLOTS:
    void storeSignal(const QDBusMessage& message);

private:
    QDBusConnection bus_;
    ConsoleState& state_;
    bool subscribed_ = false;
};

} // namespace kp
