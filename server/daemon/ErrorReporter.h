#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>

namespace kp {

// Writes failures a user must see as one line each on standard error (the journal under
// systemd). A message is printed at most once per interval; repeats in between are counted and
// the count is added to its next line. A different message is printed at once, even of the same
// kind. Shared by every server thread.
class ErrorReporter {
public:
    using Sink = std::function<void(const std::string& line)>;
    using Clock = std::chrono::steady_clock;

    explicit ErrorReporter(std::chrono::seconds interval = std::chrono::seconds(60), Sink sink = {});

    // `kind` names the failure ("bind", "store", "bus", ...). Two reports are repeats when kind and
    // message are the same apart from their numbers, so a running count in the text ("dropped 7
    // so far") does not make a new message of every repeat.
    void report(const std::string& kind, const std::string& message);
    // An unconditional line, for one-off facts (start-up figures).
    void note(const std::string& message);

    // The text two reports must share to be repeats: `kind` and `message` with every run of digits
    // made one '#'.
    static std::string repeatKey(std::string_view kind, std::string_view message);

private:
    struct Entry {
        Clock::time_point last;
        std::uint64_t suppressed = 0;
    };
    // Bounds the memory of messages seen: past it, those whose interval has run out are forgotten.
    static constexpr std::size_t kRemembered = 512;

    std::chrono::seconds interval_;
    Sink sink_;
    std::mutex mutex_;
    std::map<std::string, Entry, std::less<>> entries_;
};

} // namespace kp
