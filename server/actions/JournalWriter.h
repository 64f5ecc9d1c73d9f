#pragma once

#include <string_view>

namespace kp {

// Where "setEvent" entries go: the systemd journal in the daemon, a recorder in tests.
class JournalWriter {
public:
    virtual ~JournalWriter() = default;
    // Writes one entry with a syslog priority (0..7); 0, or a negative errno when refused.
    virtual int write(int priority, std::string_view message) = 0;
};

} // namespace kp
