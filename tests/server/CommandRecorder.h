#pragma once

// Test support for action commands: commands that record what they were given, and counts of this
// process's threads and children read from /proc.

#include "TempDir.h"

#include <sys/types.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace kp::test {

// One start of the recording command: its arguments (after argv[0]) and its environment.
struct RecordedRun {
    pid_t pid = 0;
    std::vector<std::string> args;
    std::vector<std::string> env;
};

// A command path in `dir` that runs the recording helper; its runs are read with recordedRuns().
inline std::string recordingCommand(const TempDir& dir, const std::string& name) {
    const std::string link = dir.file(name);
    std::filesystem::create_symlink(KP_RECORD_COMMAND, link);
    return link;
}

inline std::vector<RecordedRun> recordedRuns(const std::string& command) {
    std::vector<RecordedRun> runs;
    std::ifstream in(command + ".out");
    for (std::string line; std::getline(in, line);) {
        if (line == "run") {
            runs.emplace_back();
        } else if (!runs.empty() && line.rfind("pid=", 0) == 0) {
            runs.back().pid = static_cast<pid_t>(std::stol(line.substr(4)));
        } else if (!runs.empty() && line.rfind("arg=", 0) == 0) {
            runs.back().args.push_back(line.substr(4));
        } else if (!runs.empty() && line.rfind("env=", 0) == 0) {
            runs.back().env.push_back(line.substr(4));
        }
    }
    return runs;
}

// Threads of this process.
inline std::size_t threadCount() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) {
        ++n;
    }
    return n;
}

// Children of this process, running or not yet reaped, by pid. One pass over /proc is no snapshot:
// a child reaped and replaced while it runs can be counted with its successor.
inline std::vector<std::string> childPids() {
    const std::string self = std::to_string(::getpid());
    std::vector<std::string> pids;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
        std::ifstream stat(e.path() / "stat");
        std::string line;
        if (!std::getline(stat, line)) {
            continue;
        }
        // "pid (comm) state ppid ...": comm may hold spaces and parentheses, so read after the last ')'.
        const auto close = line.rfind(')');
        if (close == std::string::npos) {
            continue;
        }
        std::istringstream rest(line.substr(close + 1));
        std::string state;
        std::string ppid;
        rest >> state >> ppid;
        if (ppid == self) {
            pids.push_back(e.path().filename().string());
        }
    }
    std::sort(pids.begin(), pids.end());
    return pids;
}

inline std::size_t childCount() {
    return childPids().size();
}

// The children at one moment: two passes that agree, else none (they changed under every try).
inline std::optional<std::size_t> steadyChildCount() {
    for (int attempt = 0; attempt < 50; ++attempt) {
        auto first = childPids();
        if (childPids() == first) {
            return first.size();
        }
    }
    return std::nullopt;
}

} // namespace kp::test
