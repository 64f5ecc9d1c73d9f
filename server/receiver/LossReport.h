#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace kp {

// Counts events lost on their way into the store (datagrams the kernel dropped, lines a failed
// append lost) and words the report of them: the first loss at once, then at most once per
// interval the losses since the last report, whenever the count has grown, also when no further
// failure comes to trigger it (the receiver asks every second while a report is pending). Owned
// by the receiver; add() may also come from another thread.
class LossReport {
public:
    using Clock = std::chrono::steady_clock;
    // Words one report: `lost` since the last one (all of them for the first), `total` so far, and
    // the reason given with the latest loss.
    using Format = std::function<std::string(std::uint64_t lost, std::uint64_t total, bool first,
                                             const std::string& reason)>;

    LossReport(Format format, std::chrono::seconds interval);

    // Counts `lost` more events; `reason` says why the latest were lost.
    void add(std::uint64_t lost, std::string reason);
    // The report to print at `now`, if one is due.
    [[nodiscard]] std::optional<std::string> due(Clock::time_point now);
    // The report of the losses not told of yet, whatever the interval: the last word at a stop.
    [[nodiscard]] std::optional<std::string> remaining();
    // True while losses are counted that no report has told of yet.
    [[nodiscard]] bool pending() const;
    [[nodiscard]] std::uint64_t total() const;

private:
    std::string word(Clock::time_point now);

    Format format_;
    std::chrono::seconds interval_;
    mutable std::mutex mutex_;
    std::uint64_t total_ = 0;
    std::uint64_t reported_ = 0;
    std::string reason_;
    std::optional<Clock::time_point> lastReport_;
};

} // namespace kp
