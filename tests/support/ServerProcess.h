#pragma once

#include "Process.h"
#include "TempDir.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace kp::test {

// Waits until `condition` holds, checking every few milliseconds; false when `timeout` passed first.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

// Every line of the store files (".log") in `directory`, files in name order, lines in file order.
std::vector<std::string> storeLines(const std::string& directory);

// The built KestrelpointSrv started under a data directory of its own (a fresh temporary one unless
// given), a port free for UDP and TCP (it listens on both) and the given bus address (empty: a bus
// address where no bus listens). Its standard error goes to a file; stopped and reaped on
// destruction. A KESTRELPOINT_PORT among the extra environment chooses the port.
class ServerProcess {
public:
    // `launcher`: a command that runs the server as its last argument (setpriv, to run it as
    // another user); empty to start the server itself.
    explicit ServerProcess(const std::string& busAddress, std::string dataDirectory = {},
                           const std::map<std::string, std::string>& extraEnvironment = {},
                           const std::vector<std::string>& launcher = {});
    ServerProcess(const ServerProcess&) = delete;
    ServerProcess& operator=(const ServerProcess&) = delete;
    ~ServerProcess();

    // Path of the built server binary.
    static std::string binary();

    [[nodiscard]] const std::string& dataDirectory() const { return dataDirectory_; }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::string pipePath() const { return dataDirectory_ + "/Kestrelpoint.set"; }
    [[nodiscard]] std::string settingsPath() const { return dataDirectory_ + "/Kestrelpoint.ini"; }
    [[nodiscard]] Process& process() { return *process_; }
    // What the server wrote to standard error so far.
    [[nodiscard]] std::string errorOutput() const;
    // Waits until the server listens (its start-up line about the receive buffer is out and the
    // command pipe exists).
    bool waitUntilReady(std::chrono::milliseconds timeout = std::chrono::seconds(10));

private:
    TempDir scratch_;
    std::string dataDirectory_;
    std::uint16_t port_;
    std::unique_ptr<Process> process_;
};

} // namespace kp::test
