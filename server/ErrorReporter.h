#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace kp {

// Writes failures a user must see as one line each on standard error (the journal under
// systemd), at most once per interval for each kind; repeats in between are counted and the
// count is added to the next line of that kind. Shared by every server thread.
class ErrorReporter {
public:
    using Sink = std::function<void(const std::string& line)>;
    using Clock = std::chrono::steady_clock;

    explicit ErrorReporter(std::chrono::seconds interval = std::chrono::seconds(60), Sink sink = {});

    // `kind` groups repeats of the same failure ("bind", "store", "bus", ...).
    void report(const std::string& kind, const std::string& message);
    // An unconditional line, for one-off facts (start-up figures).
    void note(const std::string& message);

private:
    struct Entry {
        Clock::time_point last;
        std::uint64_t suppressed = 0;
    };
    std::chrono::seconds interval_;
    Sink sink_;
    std::mutex mutex_;
    std::map<std::string, Entry> entries_;
};

} // namespace kp
