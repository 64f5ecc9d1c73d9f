#pragma once

#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kp::test {

// A child process started with posix_spawn; killed (SIGTERM, then SIGKILL) and reaped on destruction.
class Process {
public:
    // `environment` entries are added to (or replace those of) this process's environment.
    // `stdoutFd`/`stderrFd`: descriptors for the child's output, or -1 to keep ours.
    Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
            int stdoutFd = -1, int stderrFd = -1);
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;
    ~Process();

    [[nodiscard]] pid_t pid() const { return pid_; }
    // Sends `signal`; false when the process is gone.
    bool signal(int signal) const;
    // True while the child has not exited.
    [[nodiscard]] bool running();
    // Ends the child (SIGTERM, SIGKILL after a grace period) and reaps it; returns its wait status.
    int stop();

private:
    pid_t pid_ = -1;
    bool reaped_ = false;
    int status_ = 0;
};

// Runs a program (looked up in PATH) to its end; returns its exit code, or -1 when it did not start
// or was killed.
int runToEnd(const std::vector<std::string>& argv);

} // namespace kp::test
