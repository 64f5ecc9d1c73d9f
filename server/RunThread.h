#pragma once

#include "UniqueFd.h"

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kp {

// The command of one "runCommand" action for one event.
struct CommandRequest {
    std::string command;     // path of the executable, never substituted
    std::string arguments;   // the one argument, already substituted
    std::string environment; // "NAME:value" lines; empty inherits the server's environment

    bool operator==(const CommandRequest&) const = default;
};

// The "NAME=value" entries of an action's environment text: split at line feeds, the first ":"
// separates name and value (nothing is trimmed), lines without ":" or with an empty name or a
// name holding "=" are skipped, and a name given again keeps its last value at its first place.
std::vector<std::string> parseEnvironment(std::string_view text);

// Starts action commands with posix_spawn and reaps every child it started, so none is left a
// zombie. At most `maxRunning` children exist at once: start() waits up to `slotWait` for one to
// end, then gives up. Owns the reaper thread, which waits on pidfds of its children; start() is
// called from the action worker. Stopped and joined by its destructor (children still running
// are then left to the process).
class RunThread {
public:
    struct Limits {
        std::size_t maxRunning = 16;
        std::chrono::milliseconds slotWait{5000};
    };
    enum class Outcome { Started, Busy, Failed, Stopped };
    struct StartResult {
        Outcome outcome = Outcome::Failed;
        int error = 0; // errno when Failed
    };

    explicit RunThread(Limits limits);
    RunThread(const RunThread&) = delete;
    RunThread& operator=(const RunThread&) = delete;
    ~RunThread();

    // Starts `request.command` with exactly one argument and returns without waiting for it.
    [[nodiscard]] StartResult start(const CommandRequest& request);
    void stop();
    // Waits until every started child has ended and been reaped (tests).
    void waitIdle();
    [[nodiscard]] std::uint64_t started() const;
    [[nodiscard]] const Limits& limits() const { return limits_; }

private:
    struct Child {
        pid_t pid;
        UniqueFd pidfd; // invalid when the kernel gave none: then polled
    };
    void run();
    void wake();
    void reap(pid_t pid);

    Limits limits_;
    UniqueFd wakeFd_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Child> children_;
    std::size_t starting_ = 0;
    std::uint64_t started_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kp
