#pragma once

#include <QDBusConnection>
#include <QObject>

class QDBusMessage;

namespace kp {

class ConsoleState;

// Follows the store notification: the server's signal on the bus carries one batch of
// notifications, and each element is handed to the console state in order, on the main thread.
// Owned by the AppDelegate; the subscription lasts as long as the object.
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
