/*
 * Launches the built server as a child process for tests, and provides helpers that poll for a
 * condition and collect the lines of the store files. The constructor builds the child's
 * environment from the caller's extras plus the data directory, port and bus address, sends its
 * standard error to a file in scratch_, and starts it through Process. waitUntilReady then polls
 * that file and the data directory. The destructor stops the process before scratch_ deletes its
 * directory.
 */
#include "ServerProcess.h"

#include "Net.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#ifndef KP_BINARY_DIR
#error "KP_BINARY_DIR must name the build directory"
#endif

namespace kp::test {

// The condition is checked before the deadline is compared, so a zero timeout still evaluates it
// exactly once.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (condition()) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

std::vector<std::string> storeLines(const std::string& directory) {
    std::vector<std::string> files;
    std::error_code ec;
    // With the error_code overload, a missing or unreadable directory yields no entries instead of
    // throwing, so the result is empty.
    for (const auto& entry : std::filesystem::directory_iterator(directory, ec)) {
        if (entry.path().extension() == ".log") {
            files.push_back(entry.path().string());
        }
    }
    // Sorting puts the files in name order, for example a.log before b.log, whatever order the
    // directory listing gives.
    std::sort(files.begin(), files.end());
    std::vector<std::string> lines;
    for (const auto& file : files) {
        std::ifstream in(file);
        std::string line;
        while (std::getline(in, line)) {
            lines.push_back(line);
        }
    }
    return lines;
}

std::string ServerProcess::binary() {
    return std::string(KP_BINARY_DIR) + "/server/KestrelpointSrv";
}

// scratch_ is declared before dataDirectory_, so it is constructed first and scratch_.file can
// name the default data directory here.
ServerProcess::ServerProcess(const std::string& busAddress, std::string dataDirectory,
                             const std::map<std::string, std::string>& extraEnvironment,
                             const std::vector<std::string>& launcher)
    : dataDirectory_(dataDirectory.empty() ? scratch_.file("data") : std::move(dataDirectory)),
      port_(extraEnvironment.contains("KESTRELPOINT_PORT")
                ? static_cast<std::uint16_t>(std::stoul(extraEnvironment.at("KESTRELPOINT_PORT")))
                : freeSyslogPort()) {
    const std::string address = busAddress.empty() ? "unix:path=" + scratch_.file("no-bus") : busAddress;
    // O_CLOEXEC keeps this descriptor out of programs exec'd later, and O_TRUNC starts each server
    // with an empty error file.
    const int err = ::open(scratch_.file("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    std::map<std::string, std::string> environment = extraEnvironment;
    environment["KESTRELPOINT_DIR"] = dataDirectory_;
    // try_emplace keeps a port the caller passed, and port_ holds that same number in either case.
    environment.try_emplace("KESTRELPOINT_PORT", std::to_string(port_));
    environment["DBUS_SYSTEM_BUS_ADDRESS"] = address;
    std::vector<std::string> argv = launcher;
    argv.push_back(binary());
    process_ = std::make_unique<Process>(argv, environment, -1, err);
    ::close(err);
}

ServerProcess::~ServerProcess() {
    process_->stop();
}

std::string ServerProcess::errorOutput() const {
    std::ifstream in(scratch_.file("stderr"));
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool ServerProcess::waitUntilReady(std::chrono::milliseconds timeout) {
    return waitUntil(
        [&] {
            // Both must hold: the start-up line in standard error, and a FIFO at pipePath(). A
            // regular file there does not count.
            struct stat st {};
            return errorOutput().find("Receiving syslog on UDP port") != std::string::npos &&
                   ::stat(pipePath().c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
        },
        timeout);
}

} // namespace kp::test
