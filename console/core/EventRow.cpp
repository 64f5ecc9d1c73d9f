/*
 * Packs an event's four texts into one heap buffer marked by three 32-bit boundaries, clipping
 * them so the total fits those offsets. Copying duplicates the buffer, assignment copies and then
 * moves, and equality and hash read the boundaries and the bytes together.
 */
#include "core/EventRow.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <limits>

namespace kp {
namespace {

// A text that would not fit the 32-bit offsets is cut; store lines are far shorter in practice.
std::string_view clipped(std::string_view text, std::size_t used) {
    constexpr std::size_t kLimit = std::numeric_limits<std::uint32_t>::max();
    // `used` is what earlier parts took; the min keeps the subtraction from wrapping. With used =
    // limit − 5, at most 5 bytes remain.
    return text.substr(0, kLimit - std::min(used, kLimit));
}

} // namespace

EventRow::EventRow(std::string_view date, std::string_view priority, std::string_view host,
                   std::string_view message)
    : severity_(severityOf(priority)) {
    date = clipped(date, 0);
    priority = clipped(priority, date.size());
    host = clipped(host, date.size() + priority.size());
    // Each part is clipped against the sum before it, so the total stays within 32 bits and the
    // casts below cannot wrap.
    message = clipped(message, date.size() + priority.size() + host.size());
    const std::size_t total = date.size() + priority.size() + host.size() + message.size();
    // A row with all texts empty keeps a null buffer and zero ends; its accessors return empty
    // views.
    if (total == 0) {
        return;
    }
    // Left uninitialised, since the loop overwrites every byte.
    text_ = std::make_unique_for_overwrite<char[]>(total);
    char* out = text_.get();
    for (std::string_view part : {date, priority, host, message}) {
        std::memcpy(out, part.data(), part.size());
        out += part.size();
    }
    // Example: date 10 bytes, priority 3, host 2, message 5 gives ends 10, 13, 15 and 20.
    dateEnd_ = static_cast<std::uint32_t>(date.size());
    priorityEnd_ = dateEnd_ + static_cast<std::uint32_t>(priority.size());
    hostEnd_ = priorityEnd_ + static_cast<std::uint32_t>(host.size());
    end_ = static_cast<std::uint32_t>(total);
}

EventRow::EventRow(const EventRow& other)
    : dateEnd_(other.dateEnd_), priorityEnd_(other.priorityEnd_), hostEnd_(other.hostEnd_), end_(other.end_),
      severity_(other.severity_) {
    if (end_ > 0) {
        text_ = std::make_unique_for_overwrite<char[]>(end_);
        std::memcpy(text_.get(), other.text_.get(), end_);
    }
}

EventRow& EventRow::operator=(const EventRow& other) {
    if (this != &other) {
        // The copy is made first, so a failed allocation leaves this row as it was.
        EventRow copy(other);
        *this = std::move(copy);
    }
    return *this;
}

EventRecord EventRow::toRecord() const {
    return {std::string(date()), std::string(priority()), std::string(host()), std::string(message())};
}

bool EventRow::operator==(const EventRow& other) const {
    // The bytes are compared only when there are some, since an empty row has no buffer.
    return dateEnd_ == other.dateEnd_ && priorityEnd_ == other.priorityEnd_ && hostEnd_ == other.hostEnd_ &&
           end_ == other.end_ && (end_ == 0 || std::memcmp(text_.get(), other.text_.get(), end_) == 0);
}

std::size_t EventRow::hash() const {
    const std::size_t text = std::hash<std::string_view>{}(std::string_view(text_.get(), end_));
    // The boundaries too, so that equal concatenations of different texts rarely collide.
    const std::size_t bounds = (std::size_t{dateEnd_} << 40) ^ (std::size_t{priorityEnd_} << 20) ^ hostEnd_;
    // Multiplying by the odd constant spreads the boundary bits across the word before they are
    // mixed into the text's hash.
    return text ^ (bounds * 0x9E3779B97F4A7C15ULL);
}

} // namespace kp
