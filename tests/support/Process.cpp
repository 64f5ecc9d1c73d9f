/*
 * Spawns and supervises child processes for tests. Process starts one child with a merged
 * environment and optional output redirection, and tracks whether it has been reaped. After the
 * child is reaped, signal() and stop() no longer touch the pid. runToEnd is the blocking variant.
 */
#include "Process.h"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace kp::test {

Process::Process(const std::vector<std::string>& argv, const std::map<std::string, std::string>& environment,
                 int stdoutFd, int stderrFd) {
    std::map<std::string, std::string> env;
    // Parent entries without '=' are dropped, and entries from `environment` then override
    // matching keys. Because the map is sorted, the child sees the variables in key order.
    for (char** e = environ; *e != nullptr; ++e) {
        std::string entry(*e);
        const auto eq = entry.find('=');
        if (eq != std::string::npos) {
            env[entry.substr(0, eq)] = entry.substr(eq + 1);
        }
    }
    for (const auto& [key, value] : environment) {
        env[key] = value;
    }
    std::vector<std::string> envStrings;
    for (const auto& [key, value] : env) {
        envStrings.push_back(key + "=" + value);
    }
    // envp and argp point into envStrings and args, which must stay alive until posix_spawn
    // returns.
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) {
        argp.push_back(s.data());
    }
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (stdoutFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    }
    if (stderrFd >= 0) {
        posix_spawn_file_actions_adddup2(&actions, stderrFd, STDERR_FILENO);
    }
    // posix_spawn does not search PATH, so argv[0] must be a path to the program.
    const int r = ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (r != 0) {
        throw std::runtime_error("cannot start " + argv.at(0));
    }
}

Process::~Process() {
    stop();
}

bool Process::signal(int sig) const {
    // After the child is reaped, its pid may belong to another process, so no signal is sent.
    return pid_ > 0 && !reaped_ && ::kill(pid_, sig) == 0;
}

bool Process::running() {
    if (reaped_) {
        return false;
    }
    // Only a return equal to the pid means the child has exited. Any other result, including 0
    // while it runs, counts as running.
    if (::waitpid(pid_, &status_, WNOHANG) == pid_) {
        reaped_ = true;
        return false;
    }
    return true;
}

int Process::stop() {
    if (pid_ <= 0 || reaped_) {
        return status_;
    }
    ::kill(pid_, SIGCONT); // a stopped child cannot act on SIGTERM
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (running() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // The child ignored SIGTERM for 5 s, checked every 10 ms, so it is killed outright and waited
    // for without a timeout.
    if (!reaped_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, &status_, 0);
        reaped_ = true;
    }
    return status_;
}

int runToEnd(const std::vector<std::string>& argv) {
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) {
        argp.push_back(s.data());
    }
    argp.push_back(nullptr);
    pid_t pid = -1;
    // Unlike the constructor, this searches PATH and passes the current environment unchanged.
    if (::posix_spawnp(&pid, argp[0], nullptr, nullptr, argp.data(), environ) != 0) {
        return -1;
    }
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
        return -1;
    }
    return WEXITSTATUS(status);
}

} // namespace kp::test
