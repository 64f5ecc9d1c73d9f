#pragma once

#include "UniqueFd.h"
#include "daemon/ErrorReporter.h"
#include "daemon/StopSignal.h"

#include <sys/types.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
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

// The command lane of the actions: starts action commands with posix_spawn, in the order they
// were submitted, with at most `maxRunning` children at once; further commands wait in a bounded
// queue until a child ends. A command that finds the queue full is dropped, counted and reported
// (one rate-limited line). Every child is reaped, so none is left a zombie. Owns one thread, which
// starts the queued commands and waits on pidfds of its children; submit() may be called from any
// thread and never waits. Stopped and joined by its destructor (queued commands are then dropped,
// children still running are left to the process).
class CommandLauncher {
public:
    struct Limits {
        std::size_t maxRunning = 16;
        std::size_t queueLimit = 256; // commands waiting for a free slot
    };

    CommandLauncher(Limits limits, ErrorReporter& reporter);
    CommandLauncher(const CommandLauncher&) = delete;
    CommandLauncher& operator=(const CommandLauncher&) = delete;
    ~CommandLauncher();

    // Queues `request.command`, to be started with exactly one argument; false when the queue was
    // full and the command was dropped. A command that cannot be started is reported.
    bool submit(CommandRequest request);
    // Drops the queued commands, saying how many, and ends the thread's loop; children still
    // running are left to the process. The destructor joins.
    void stop();
    // Waits until no command waits and every started child has ended and been reaped (tests).
    void waitIdle();
    [[nodiscard]] std::uint64_t started() const;
    [[nodiscard]] std::uint64_t dropped() const;
    [[nodiscard]] const Limits& limits() const { return limits_; }

private:
    struct Child {
        pid_t pid;
        UniqueFd pidfd; // invalid when the kernel gave none: then polled
    };
    void run();
    void startQueued();
    // 0, or the error that kept the command from starting.
    int spawn(const CommandRequest& request);
    void wake();
    void reap(pid_t pid);

    Limits limits_;
    ErrorReporter& reporter_;
    UniqueFd wakeFd_; // counts submitted work; read by the thread
    StopSignal stop_;
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<CommandRequest> queue_;
    std::vector<Child> children_;
    std::size_t starting_ = 0;
    std::uint64_t started_ = 0;
    std::uint64_t dropped_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kp
