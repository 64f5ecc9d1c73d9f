#pragma once

#include "Settings.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace kp {

// An accepted event as the actions see it. Views are valid only during dispatch().
struct AcceptedEvent {
    std::string_view senderAddress; // always the address (dotted IPv4 or IPv6 text), for host criteria
    std::string_view host;          // as stored (looked-up name or address)
    std::string_view priority;
    std::string_view message;
    double instant = 0;               // reception time, seconds since 1970, for "$date"
    std::optional<std::uint32_t> pri; // the PRI as received; none when the message had no "<"
};

// Runs the matching actions of an accepted event. Called on every receiving thread, at once;
// must not block them.
class ActionDispatcher {
public:
    virtual ~ActionDispatcher() = default;
    virtual void dispatch(const Settings& settings, const AcceptedEvent& event) = 0;
    // Called by the same thread after the dispatches of one batch: work kept per batch (forwarded
    // events, appended once per target) goes out.
    virtual void endBatch() {}
};

} // namespace kp
