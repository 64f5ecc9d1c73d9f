#pragma once

#include "EventRecord.h"
#include "Severity.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

namespace kp {

// One event as the console holds it: the four stored texts in one allocation and the severity found
// by the one lookup. "Date" stays the stored seconds text; pages render it when they show it.
// Compact on purpose (32 bytes plus the texts) because the console keeps every stored event.
class EventRow {
public:
    EventRow() = default;
    EventRow(std::string_view date, std::string_view priority, std::string_view host,
             std::string_view message);
    explicit EventRow(const EventRecord& record)
        : EventRow(record.Date, record.Priority, record.Host, record.Message) {}

    EventRow(const EventRow& other);
    EventRow& operator=(const EventRow& other);
    EventRow(EventRow&&) noexcept = default;
    EventRow& operator=(EventRow&&) noexcept = default;
    ~EventRow() = default;

    [[nodiscard]] std::string_view date() const { return {text_.get(), dateEnd_}; }
    [[nodiscard]] std::string_view priority() const {
        return {text_.get() + dateEnd_, priorityEnd_ - dateEnd_};
    }
    [[nodiscard]] std::string_view host() const {
        return {text_.get() + priorityEnd_, hostEnd_ - priorityEnd_};
    }
    [[nodiscard]] std::string_view message() const { return {text_.get() + hostEnd_, end_ - hostEnd_}; }
    [[nodiscard]] Severity severity() const { return severity_; }
    [[nodiscard]] EventRecord toRecord() const;

    // Rows are the same event when their four texts are equal.
    bool operator==(const EventRow& other) const;
    // Equal rows hash alike; for looking up the rows a batch of removals names.
    [[nodiscard]] std::size_t hash() const;

private:
    std::unique_ptr<char[]> text_;
    std::uint32_t dateEnd_ = 0;
    std::uint32_t priorityEnd_ = 0;
    std::uint32_t hostEnd_ = 0;
    std::uint32_t end_ = 0;
    Severity severity_ = Severity::Unknown;
};

} // namespace kp
