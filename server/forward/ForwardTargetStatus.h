#pragma once

#include <cstdint>
#include <string>

namespace kp {

// One forwarding target's state as status.json ("forwardTargets") and metrics.prom show it.
struct ForwardTargetStatus {
    std::string target; // the target's key, "tcp://central.example:514"
    bool connected = false;
    std::uint64_t queued = 0; // events in its queue, not yet delivered
    std::uint64_t queuedBytes = 0;
    std::uint64_t dropped = 0; // dropped for the queue's bound since the start
    std::string lastError;     // why the last connection failed; empty once one works
    bool operator==(const ForwardTargetStatus&) const = default;
};

} // namespace kp
