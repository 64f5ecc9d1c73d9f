#pragma once

#include "Settings.h"

#include <memory>

namespace kp {

// Where a worker takes the settings in force: an immutable snapshot, taken once per batch, pass or
// mail, so a reload never changes them in the middle of one. Implemented by SettingsHolder; tests
// give fixed ones.
class SettingsSource {
public:
    virtual ~SettingsSource() = default;
    // Never null; safe to call from any thread.
    [[nodiscard]] virtual std::shared_ptr<const Settings> snapshot() const = 0;
};

} // namespace kp
