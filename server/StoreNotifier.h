#pragma once

#include "StoreNotification.h"

#include <vector>

namespace kp {

// Announces store changes. One call is one batch, delivered in order as one signal. Implementations
// never block the caller on the bus: they queue (bounded) and count what they must drop.
class StoreNotifier {
public:
    virtual ~StoreNotifier() = default;
    virtual void post(std::vector<StoreNotification> batch) = 0;
};

// Announces nothing (no bus configured, tests).
class NullStoreNotifier final : public StoreNotifier {
public:
    void post(std::vector<StoreNotification>) override {}
};

} // namespace kp
