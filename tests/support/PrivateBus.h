#pragma once

#include "Process.h"
#include "TempDir.h"

#include <memory>
#include <string>

namespace kp::test {

// A private message bus (dbus-daemon with a minimal configuration of its own: one socket in a
// temporary directory, everything allowed, generous queue limits), for tests that need "the system
// bus". Works as root and without systemd. Killed on destruction.
class PrivateBus {
public:
    PrivateBus();
    // Starts a bus on a socket path chosen by the caller (to test a bus that appears later).
    explicit PrivateBus(const std::string& socketPath);
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    ~PrivateBus();

    // The address to pass as DBUS_SYSTEM_BUS_ADDRESS.
    [[nodiscard]] const std::string& address() const { return address_; }
    // The daemon, to pause it (SIGSTOP) and so make the bus slow.
    [[nodiscard]] Process& process() { return *daemon_; }

private:
    TempDir dir_;
    std::unique_ptr<Process> daemon_;
    std::string address_;
};

} // namespace kp::test
