/*
 * Rate-limits report() lines by repeat key. Under a mutex it remembers up to kRemembered keys,
 * each with the time of its last printed line and a count of repeats swallowed since then. note()
 * skips all of this.
 */
#include "daemon/ErrorReporter.h"

#include <algorithm>
#include <cstdio>

namespace kp {

ErrorReporter::ErrorReporter(std::chrono::seconds interval, Sink sink)
    : interval_(interval), sink_(std::move(sink)) {
    // The default sink flushes after each line, so every line reaches standard error at once.
    if (!sink_) {
        sink_ = [](const std::string& line) {
            std::fprintf(stderr, "%s\n", line.c_str());
            std::fflush(stderr);
        };
    }
}

// Example: kind "store" and message "dropped 17 of 250" give "store\ndropped # of #". The newline
// keeps the kind apart from the message.
std::string ErrorReporter::repeatKey(std::string_view kind, std::string_view message) {
    std::string key(kind);
    key.push_back('\n');
    bool inNumber = false;
    for (const char c : message) {
        const bool digit = c >= '0' && c <= '9';
        if (!digit) {
            key.push_back(c);
        } else if (!inNumber) {
            key.push_back('#');
        }
        inNumber = digit;
    }
    return key;
}

void ErrorReporter::report(const std::string& kind, const std::string& message) {
    std::string line;
    {
        std::lock_guard lock(mutex_);
        const auto now = Clock::now();
        std::string key = repeatKey(kind, message);
        auto it = entries_.find(key);
        if (it != entries_.end() && now - it->second.last < interval_) {
            ++it->second.suppressed;
            return;
        }
        if (it == entries_.end()) {
            // Expired keys are dropped first; only if all of them are still recent is the single
            // oldest evicted. Either way the map never grows past kRemembered.
            if (entries_.size() >= kRemembered) {
                std::erase_if(entries_, [&](const auto& e) { return now - e.second.last >= interval_; });
            }
            if (entries_.size() >= kRemembered) {
                // Every remembered message is recent: forget the oldest rather than grow.
                entries_.erase(
                    std::min_element(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                        return a.second.last < b.second.last;
                    }));
            }
            it = entries_.emplace(std::move(key), Entry{}).first;
        }
        Entry& e = it->second;
        line = message;
        if (e.suppressed > 0) {
            line += " (" + std::to_string(e.suppressed) + " more since last report)";
        }
        e.last = now;
        e.suppressed = 0;
    }
    // The sink is called after the lock is released, so other threads' reports do not wait on its
    // write.
    sink_(line);
}

void ErrorReporter::note(const std::string& message) {
    sink_(message);
}

} // namespace kp
