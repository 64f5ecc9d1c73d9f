#pragma once

#include "StoreChange.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

// The store changes of one batch packed into one buffer (five NUL-terminated texts each, "Type"
// first, as the signal carries them): built by the receiver without an allocation per event,
// queued as it is by the signal sender.
class StoreNotificationBatch {
public:
    // A NUL inside a text (not valid on the bus) is stored as "?".
    void add(StoreChange::Kind kind, std::string_view date, std::string_view priority, std::string_view host,
             std::string_view message);
    void reserve(std::size_t bytes) { text_.reserve(bytes); }
    void clear() {
        text_.clear();
        count_ = 0;
    }

    [[nodiscard]] std::size_t size() const { return count_; }
    [[nodiscard]] bool empty() const { return count_ == 0; }
    [[nodiscard]] std::size_t bytes() const { return text_.size(); }
    // The packed texts: Type, Date, Priority, Host, Message of each notification in order.
    [[nodiscard]] const char* data() const { return text_.data(); }

    [[nodiscard]] std::vector<StoreChange> unpack() const;
    [[nodiscard]] static StoreNotificationBatch pack(const std::vector<StoreChange>& changes);

private:
    void append(std::string_view text);

    std::string text_;
    std::size_t count_ = 0;
};

} // namespace kp
