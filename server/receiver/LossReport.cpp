/*
 * Keeps a running loss count and a mark of how much of it was already told, both under one mutex;
 * due() and remaining() word the gap between them through word(), which moves the mark up, so each
 * lost event appears in exactly one report.
 */
#include "receiver/LossReport.h"

namespace kp {

LossReport::LossReport(Format format, std::chrono::seconds interval)
    : format_(std::move(format)), interval_(interval) {}

void LossReport::add(std::uint64_t lost, std::string reason) {
    std::lock_guard lock(mutex_);
    total_ += lost;
    reason_ = std::move(reason);
}

std::optional<std::string> LossReport::due(Clock::time_point now) {
    std::lock_guard lock(mutex_);
    // Example with a 60 s interval: a report at t=0 and more losses at t=10 give nothing until
    // t=60. Before any report lastReport_ is empty, so the first loss needs no wait.
    if (total_ == reported_ || (lastReport_ && now - *lastReport_ < interval_)) {
        return std::nullopt;
    }
    return word(now);
}

std::optional<std::string> LossReport::remaining() {
    std::lock_guard lock(mutex_);
    if (total_ == reported_) {
        return std::nullopt;
    }
    return word(Clock::now());
}

std::string LossReport::word(Clock::time_point now) {
    // This is read before lastReport_ is set below, so only the first report ever gets first ==
    // true.
    const bool first = !lastReport_;
    std::string line = format_(total_ - reported_, total_, first, reason_);
    reported_ = total_;
    lastReport_ = now;
    return line;
}

bool LossReport::pending() const {
    std::lock_guard lock(mutex_);
    return total_ != reported_;
}

std::uint64_t LossReport::total() const {
    std::lock_guard lock(mutex_);
    return total_;
}

} // namespace kp
