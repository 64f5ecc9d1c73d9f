#pragma once

#include "daemon/StopSignal.h"
#include "receiver/LossReport.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>

namespace kp {

class ErrorReporter;

// Senders' host names without a wait: the receiving threads ask nameOf(), which answers from a
// bounded cache and, for a sender it does not know yet, queues one reverse lookup; a worker thread
// of its own ("kp-resolver") asks the system's resolver, however long it takes, and keeps the
// answer. A name is kept for an hour (and, once that is over, still given while it is looked up
// again), a failure for five minutes. Lookups the full queue has no room for are counted and
// reported. Owned by the Daemon, which stops it after the receiver; nameOf() may be called from
// any thread.
class HostResolver {
public:
    using Clock = std::chrono::steady_clock;
    // The reverse lookup of a sender's address text; none when there is no name. May block.
    using LookUp = std::function<std::optional<std::string>(std::string_view address)>;

    struct Options {
        std::size_t queueLimit = 4096;  // senders waiting for their lookup
        std::size_t cacheLimit = 65536; // senders remembered; past it the least recently asked go
        std::chrono::seconds nameLifetime{3600};
        std::chrono::seconds failureLifetime{300};
        std::chrono::seconds lossInterval{60}; // between reports of lookups the queue had no room for
        // How long stop() waits for a lookup in progress before it leaves the worker to end alone.
        std::chrono::milliseconds stopGrace{1000};
        std::function<Clock::time_point()> clock = [] { return Clock::now(); }; // tests set the time
        LookUp lookUp{};                                                        // the resolver's by default
    };

    HostResolver(ErrorReporter& reporter, Options options);
    explicit HostResolver(ErrorReporter& reporter) : HostResolver(reporter, Options{}) {}
    HostResolver(const HostResolver&) = delete;
    HostResolver& operator=(const HostResolver&) = delete;
    // Stops.
    ~HostResolver();

    // Starts the worker.
    void start();
    // Ends the worker: queued lookups are dropped, and a lookup in progress gets the options'
    // grace; a lookup that takes longer (a resolver that never answers) is left to end alone and
    // its answer is dropped.
    void stop();

    // The name of `address` (a sender's address text) into `name` when it is known; false when it
    // is not known (yet, or has none), having queued its lookup unless one is queued or running.
    // Never waits for a lookup; allocates only for a sender not seen before or a longer name.
    bool nameOf(std::string_view address, std::string& name);

    // Lookups the full queue had no room for, so far.
    [[nodiscard]] std::uint64_t overflowed() const;

private:
    // What the worker shares with the resolver: it outlives a resolver whose worker is stuck in
    // a lookup at its stop.
    struct Shared;

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

} // namespace kp
