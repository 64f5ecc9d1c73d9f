/*
 * Starts action commands on one background thread and reaps them. submit() appends a request to a
 * mutex-guarded queue and bumps an eventfd. The thread's run() loop then calls startQueued(),
 * which spawns queued requests while fewer than maxRunning children exist and records each child
 * with a pidfd. run() polls the eventfd together with every child's pidfd and reaps the children
 * whose pidfd becomes readable; children without a pidfd are checked every 100 ms. changed_ is
 * notified after each start attempt and each reap, so waitIdle() can observe that the queue, the
 * starting count and the child list are all empty.
 */
#include "actions/CommandLauncher.h"

#include <poll.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

extern char** environ;

namespace kp {
namespace {

// The glibc wrapper's header lacks C linkage for C++; the system call is the same.
int openPidfd(pid_t pid) {
    // Returns -1 on failure, for example at the descriptor limit. spawn() then keeps the child
    // with no pidfd, and run() checks it with waitpid instead.
    return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
}

// posix_spawn attributes and file actions as owned values.
class SpawnSetup {
public:
    SpawnSetup() {
        posix_spawnattr_init(&attr_);
        posix_spawn_file_actions_init(&actions_);
        // The child starts with no blocked signals and SIGPIPE at its default, although this server
        // ignores SIGPIPE and its threads may block signals.
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attr_, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attr_, &defaults);
        // Without these flags posix_spawn ignores the signal mask and the default set stored
        // above.
        posix_spawnattr_setflags(&attr_, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // No descriptor of the server (socket, store files, pipe) reaches a user's command.
        posix_spawn_file_actions_addclosefrom_np(&actions_, 3);
    }
    SpawnSetup(const SpawnSetup&) = delete;
    SpawnSetup& operator=(const SpawnSetup&) = delete;
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions_);
        posix_spawnattr_destroy(&attr_);
    }
    const posix_spawnattr_t* attr() const { return &attr_; }
    const posix_spawn_file_actions_t* actions() const { return &actions_; }

private:
    posix_spawnattr_t attr_;
    posix_spawn_file_actions_t actions_;
};

} // namespace

// Each pass reads one line. The loop runs while from <= size, so the text after the last line feed
// is a line too, even when it is empty. Example: "A:1\nB:x:y\nA:3\n" gives "A=3" then "B=x:y"; the
// final empty line has no colon and is skipped.
std::vector<std::string> parseEnvironment(std::string_view text) {
    std::vector<std::string> entries;
    std::size_t from = 0;
    while (from <= text.size()) {
        std::size_t end = text.find('\n', from);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(from, end - from);
        from = end + 1;
        const std::size_t colon = line.find(':');
        if (colon == std::string_view::npos || colon == 0) {
            continue;
        }
        const std::string_view name = line.substr(0, colon);
        if (name.find('=') != std::string_view::npos || line.find('\0') != std::string_view::npos) {
            continue; // cannot be expressed as NAME=value
        }
        std::string entry;
        entry.reserve(line.size());
        entry.append(name).append("=").append(line.substr(colon + 1));
        // Matches an earlier entry by its "NAME=" prefix, so the name "A" does not match "AB=..".
        // A later value replaces the earlier one in place, which keeps the first position.
        auto same = std::find_if(entries.begin(), entries.end(), [&](const std::string& e) {
            return e.size() > name.size() && e.compare(0, name.size(), name) == 0 && e[name.size()] == '=';
        });
        if (same != entries.end()) {
            *same = std::move(entry);
        } else {
            entries.push_back(std::move(entry));
        }
    }
    return entries;
}

// thread_ is the last member, so run() starts only after the queue, the mutex and the wake
// descriptor have been constructed.
CommandLauncher::CommandLauncher(Limits limits, ErrorReporter& reporter)
    : limits_(limits), reporter_(reporter), wakeFd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      thread_([this] { run(); }) {}

CommandLauncher::~CommandLauncher() {
    stop();
    thread_.join();
}

// Clearing the queue and notifying changed_ lets a waitIdle() caller see an empty queue. wake()
// makes run() leave its poll and return at its stopping_ check.
void CommandLauncher::stop() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        queue_.clear();
    }
    changed_.notify_all();
    wake();
}

void CommandLauncher::wake() {
    const std::uint64_t one = 1;
    (void)!::write(wakeFd_.get(), &one, sizeof one);
}

// The count is copied under the lock, so the message shows the number this call produced. The
// report is made after the mutex has been released.
bool CommandLauncher::submit(CommandRequest request) {
    std::string command;
    std::uint64_t dropped = 0;
    {
        std::lock_guard lock(mutex_);
        if (stopping_) {
            return false;
        }
        if (queue_.size() < limits_.queueLimit) {
            queue_.push_back(std::move(request));
            wake();
            return true;
        }
        dropped = ++dropped_;
        command = std::move(request.command);
    }
    reporter_.report("command-queue", "Failed to queue command " + command + ": " +
                                          std::to_string(limits_.queueLimit) +
                                          " commands already wait for a free slot; dropped " +
                                          std::to_string(dropped) + " so far");
    return false;
}

// Runs on the launcher thread. A NUL inside the command or the argument would cut the C string
// short, so such a request returns EINVAL without spawning.
int CommandLauncher::spawn(const CommandRequest& request) {
    if (request.command.find('\0') != std::string::npos ||
        request.arguments.find('\0') != std::string::npos) {
        return EINVAL;
    }
    std::vector<std::string> entries;
    std::vector<char*> envp;
    char** env = environ;
    // An empty environment text passes the server's environ. A non-empty text that yields no
    // entries gives the child an empty environment. envp points into entries, which stays alive
    // until posix_spawn returns.
    if (!request.environment.empty()) {
        entries = parseEnvironment(request.environment);
        envp.reserve(entries.size() + 1);
        for (auto& e : entries) {
            envp.push_back(e.data());
        }
        envp.push_back(nullptr);
        env = envp.data();
    }
    // The copies give argv writable buffers: argv[0] is the command path and argv[1] is the single
    // argument. posix_spawn uses the path as given, with no PATH search.
    std::string path = request.command;
    std::string argument = request.arguments;
    char* argv[] = {path.data(), argument.data(), nullptr};
    const SpawnSetup setup;
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, path.c_str(), setup.actions(), setup.attr(), argv, env);
    if (rc != 0) {
        return rc;
    }
    // The child stays unreaped until this thread waits for it, so its pid cannot be reused here.
    UniqueFd pidfd(openPidfd(pid));
    // The child is added under the lock, so run() includes its pidfd in its next poll.
    std::lock_guard lock(mutex_);
    children_.push_back(Child{pid, std::move(pidfd)});
    ++started_;
    return 0;
}

// starting_ counts a request between leaving the queue and entering children_, so waitIdle() does
// not report idle while a spawn is under way. A failed spawn is reported, and the loop moves on to
// the next request.
void CommandLauncher::startQueued() {
    for (;;) {
        CommandRequest request;
        {
            std::lock_guard lock(mutex_);
            // Example: with maxRunning 16 and 16 live children, requests stay queued until reap()
            // removes one and the next run() pass calls this again.
            if (stopping_ || queue_.empty() || children_.size() >= limits_.maxRunning) {
                return;
            }
            request = std::move(queue_.front());
            queue_.pop_front();
            ++starting_;
        }
        if (const int error = spawn(request); error != 0) {
            reporter_.report("command", "Failed to run " + request.command + ": " + std::strerror(error));
        }
        {
            std::lock_guard lock(mutex_);
            --starting_;
        }
        // Notified after every attempt, failed or not, because a failed attempt can also make
        // waitIdle()'s condition true.
        changed_.notify_all();
    }
}

void CommandLauncher::waitIdle() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return queue_.empty() && children_.empty() && starting_ == 0; });
}

std::uint64_t CommandLauncher::started() const {
    std::lock_guard lock(mutex_);
    return started_;
}

std::uint64_t CommandLauncher::dropped() const {
    std::lock_guard lock(mutex_);
    return dropped_;
}

// Called only after the pidfd has reported the exit, so this blocking waitpid returns at once;
// EINTR is retried.
void CommandLauncher::reap(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    // ECHILD (someone set SIGCHLD to be ignored) also means the child is gone.
    {
        std::lock_guard lock(mutex_);
        std::erase_if(children_, [pid](const Child& c) { return c.pid == pid; });
    }
    changed_.notify_all();
}

void CommandLauncher::run() {
    std::vector<pollfd> fds;
    std::vector<pid_t> pids;
    std::vector<pid_t> unwatched;
    for (;;) {
        startQueued();
        // Index 0 is the wake descriptor, so pids[i - 1] belongs to fds[i]. Both lists are rebuilt
        // on each pass from children_ under the lock.
        fds.assign(1, pollfd{wakeFd_.get(), POLLIN, 0});
        pids.clear();
        unwatched.clear();
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
            for (const auto& c : children_) {
                if (c.pidfd) {
                    fds.push_back(pollfd{c.pidfd.get(), POLLIN, 0});
                    pids.push_back(c.pid);
                } else {
                    unwatched.push_back(c.pid);
                }
            }
        }
        // Children without a pidfd (descriptor limit reached) are looked at every 100 ms instead.
        const int n = ::poll(fds.data(), fds.size(), unwatched.empty() ? -1 : 100);
        if (n < 0) {
            continue; // EINTR; nothing else can fail with valid descriptors
        }
        // Reading resets the eventfd counter, so several submits are absorbed by one read and the
        // next poll blocks again.
        if (fds[0].revents != 0) {
            std::uint64_t count = 0;
            (void)!::read(wakeFd_.get(), &count, sizeof count);
        }
        for (std::size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].revents != 0) {
                reap(pids[i - 1]);
            }
        }
        for (pid_t pid : unwatched) {
            int status = 0;
            // WNOHANG returns 0 while the child still runs. Only a reaped child, or ECHILD,
            // removes it from children_.
            const pid_t r = ::waitpid(pid, &status, WNOHANG);
            if (r == pid || (r < 0 && errno == ECHILD)) {
                std::lock_guard lock(mutex_);
                std::erase_if(children_, [pid](const Child& c) { return c.pid == pid; });
            }
        }
        if (!unwatched.empty()) {
            changed_.notify_all();
        }
    }
}

} // namespace kp
