/*
 * Starts a program with posix_spawn and reads its output line by line. The constructor makes three
 * close-on-exec pipes, has the child's ends duplicated onto descriptors 0, 1 and 2 (dup2 clears
 * close-on-exec on the copy), and keeps the parent's ends. waitForLine buffers each stream in its
 * Reader and scans whole lines past `consumed`. The destructor closes input, sends SIGTERM and
 * reaps.
 */
#include "ChildProcess.h"

#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kp::test {

namespace {

std::pair<UniqueFd, UniqueFd> makePipe() {
    int fds[2];
    // Close-on-exec keeps these pipe ends out of every spawned program; only the copies made at
    // 0-2 survive exec.
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    }
    return {UniqueFd(fds[0]), UniqueFd(fds[1])};
}

} // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv,
                           const std::vector<std::string>& environment) {
    auto [inRead, inWrite] = makePipe();
    auto [outRead, outWrite] = makePipe();
    auto [errRead, errWrite] = makePipe();

    std::vector<std::string> envStrings;
    for (char** e = environ; *e != nullptr; ++e) {
        envStrings.emplace_back(*e);
    }
    // Extra entries are appended after the inherited ones, not merged with them.
    envStrings.insert(envStrings.end(), environment.begin(), environment.end());
    std::vector<char*> envp;
    for (auto& s : envStrings) {
        envp.push_back(s.data());
    }
    envp.push_back(nullptr);
    // argv is copied because posix_spawn takes non-const char*; argp and envp point into args and
    // envStrings, which live until the constructor returns.
    std::vector<std::string> args = argv;
    std::vector<char*> argp;
    for (auto& s : args) {
        argp.push_back(s.data());
    }
    argp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inRead.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errWrite.get(), 2);
    // posix_spawn does no PATH search, so argv[0] must be a path. It returns the error number
    // instead of setting errno, which is why rc goes to strerror.
    const int rc = ::posix_spawn(&pid_, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(rc));
    }
    // The child's ends (inRead, outWrite, errWrite) close when the locals go out of scope, so a
    // read sees end of file once the child exits.
    in_ = std::move(inWrite);
    out_.fd = std::move(outRead);
    err_.fd = std::move(errRead);
}

// Closing input first gives the child end of file on stdin. waitpid is retried on EINTR so the
// child is always reaped.
ChildProcess::~ChildProcess() {
    in_.reset();
    if (pid_ > 0) {
        ::kill(pid_, SIGTERM);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
    }
}

// Lines already buffered are scanned first. After that the loop polls for the time left and
// appends each read. A read of zero or an error closes the descriptor, and the next pass returns
// nullopt. A last line without '\n' is never returned.
std::optional<std::string> ChildProcess::waitForLine(Stream stream, const std::string& text,
                                                     std::chrono::milliseconds wait) {
    Reader& reader = stream == Stream::Out ? out_ : err_;
    const auto deadline = std::chrono::steady_clock::now() + wait;
    for (;;) {
        for (std::size_t end; (end = reader.seen.find('\n', reader.consumed)) != std::string::npos;) {
            std::string line = reader.seen.substr(reader.consumed, end - reader.consumed);
            reader.consumed = end + 1;
            if (line.find(text) != std::string::npos) {
                return line;
            }
        }
        // Rounded down to whole milliseconds, so less than 1 ms left counts as expired.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0 || !reader.fd) {
            return std::nullopt;
        }
        pollfd p{reader.fd.get(), POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = ::read(reader.fd.get(), buffer, sizeof buffer);
        if (n <= 0) {
            reader.fd.reset(); // the program closed it or ended
            continue;
        }
        reader.seen.append(buffer, static_cast<std::size_t>(n));
    }
}

} // namespace kp::test
