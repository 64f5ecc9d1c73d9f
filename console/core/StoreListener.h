#pragma once

#include "StoreChange.h"

#include <QDBusConnection>
#include <QElapsedTimer>
#include <QObject>
#include <QTimer>

#include <chrono>
#include <cstddef>
#include <vector>

class QDBusArgument;
class QDBusMessage;

namespace kp {

// Reads the signal's argument (aa{ss}) into `changes`, in order. Keys other than the five are
// skipped; a missing key leaves its text empty.
const QDBusArgument& operator>>(const QDBusArgument& argument, std::vector<StoreChange>& changes);

class ConsoleState;

// Follows the store notification: the server's signal on the bus (sent by the owner of the name
// org.kestrelpoint.Store; a signal from anyone else is ignored) carries one batch of store changes, read
// straight into StoreChange values and handed to the console state whole, on the main thread. A view over a
// million rows pays a few milliseconds per announced change, whatever its size, so signals that come close
// together (the server sends one per receiver batch, a few hundred events) are gathered and applied together:
// a signal after a quiet spell is applied at once; while signals keep coming, they are applied at most once
// per interval, or as soon as the gathered changes reach the limit, which bounds what is held. Order is
// always kept. Owned by the AppDelegate; the subscription lasts as long as the object.
class StoreListener : public QObject {
    Q_OBJECT
public:
    static constexpr std::size_t kGatherLimit = 4096;
    static constexpr std::chrono::milliseconds kGatherInterval{50};

    StoreListener(QDBusConnection bus, ConsoleState& state, QObject* parent = nullptr,
                  std::chrono::milliseconds gatherInterval = kGatherInterval);
    ~StoreListener() override;
    StoreListener(const StoreListener&) = delete;
    StoreListener& operator=(const StoreListener&) = delete;

    // False when the bus cannot be reached: the console then shows the store as loaded at start.
    [[nodiscard]] bool isSubscribed() const { return subscribed_; }

    // One signal's changes as read from the bus: applied now, or gathered as described above.
    void receive(std::vector<StoreChange> changes);
    // Applies what is gathered now.
    void applyGathered();
    [[nodiscard]] std::size_t gathered() const { return gathered_.size(); }

private Q_SLOTS:
    void storeSignal(const QDBusMessage& message);

private:
    QDBusConnection bus_;
    ConsoleState& state_;
    bool subscribed_ = false;
    std::chrono::milliseconds gatherInterval_;
    std::vector<StoreChange> gathered_;
    QElapsedTimer sinceApplied_; // invalid until the first application
    QTimer gatherTimer_;
};

} // namespace kp
