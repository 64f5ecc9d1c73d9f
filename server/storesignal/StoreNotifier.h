#pragma once

#include "StoreChange.h"
#include "storesignal/StoreNotificationBatch.h"

#include <vector>

namespace kp {

// Announces store changes. One call is one batch, delivered in order as one signal. Implementations
// never block the caller on the bus: they queue (bounded) and count what they must drop.
class StoreNotifier {
public:
    virtual ~StoreNotifier() = default;
    virtual void post(std::vector<StoreChange> batch) = 0;
    // The same for a batch already packed (the receiver's hot path); by default unpacked and posted.
    // By value, as a sink: implementations move it into their queue.
    // NOLINTNEXTLINE(performance-unnecessary-value-param)
    virtual void post(StoreNotificationBatch batch) { post(batch.unpack()); }
    // For background callers that may wait (the removal pass): waits while the queue is more than
    // half full, so the receiver always finds room, and only then posts. By default a plain post.
    virtual void postPatiently(std::vector<StoreChange> batch) { post(std::move(batch)); }
};

// Announces nothing (no bus configured, tests).
class NullStoreNotifier final : public StoreNotifier {
public:
    void post(std::vector<StoreChange>) override {}
    void post(StoreNotificationBatch) override {}
};

} // namespace kp
