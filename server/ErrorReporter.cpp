/*
 * Throttles error lines by kind. Within the interval after a kind was last reported, further
 * reports of that kind are only counted, and the next report that gets through carries that count.
 */
#include "ErrorReporter.h"

#include <cstdio>

namespace kp {

ErrorReporter::ErrorReporter(std::chrono::seconds interval, Sink sink)
    : interval_(interval), sink_(std::move(sink)) {
    // An empty sink falls back to stderr, flushed after each line.
    if (!sink_) {
        sink_ = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    }
}

void ErrorReporter::report(const std::string& kind, const std::string& message) {
    std::string line;
    {
        std::lock_guard lock(mutex_);
        auto now = Clock::now();
        auto [it, inserted] = entries_.try_emplace(kind);
        Entry& e = it->second;
        if (!inserted && now - e.last < interval_) {
            ++e.suppressed;
            return;
        }
        line = message;
        if (e.suppressed > 0) {
            line += " (" + std::to_string(e.suppressed) + " more since last report)";
        }
        e.last = now;
        e.suppressed = 0;
    }
    // The sink is called outside the lock, so a slow sink does not hold up other threads reporting
    // errors.
    sink_(line);
}

void ErrorReporter::note(const std::string& message) { sink_(message); }

} // namespace kp
