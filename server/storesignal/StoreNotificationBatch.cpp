/*
 * Packs the store changes of a batch into one string of NUL-terminated texts, five per change in
 * the order Type, Date, Priority, Host, Message, and reads them back. add() writes one change
 * through append(), pack() sizes the buffer once and then adds each change, and unpack() walks the
 * buffer by count_. count_ must therefore always match the number of five-text groups in text_.
 */
#include "storesignal/StoreNotificationBatch.h"

#include <algorithm>
#include <cstring>

namespace kp {

void StoreNotificationBatch::append(std::string_view text) {
    const std::size_t start = text_.size();
    text_.append(text);
    // An empty view may hold no pointer at all (a "Reload" has no fields), which memchr must not see.
    if (!text.empty() && std::memchr(text.data(), '\0', text.size()) != nullptr) {
        // A NUL inside a text would split it in two and shift every later field by one, so it is
        // replaced to keep exactly five terminators per change.
        std::replace(text_.begin() + static_cast<std::ptrdiff_t>(start), text_.end(), '\0', '?');
    }
    text_.push_back('\0');
}

void StoreNotificationBatch::add(StoreChange::Kind kind, std::string_view date, std::string_view priority,
                                 std::string_view host, std::string_view message) {
    append(typeText(kind));
    append(date);
    append(priority);
    append(host);
    append(message);
    ++count_;
}

std::vector<StoreChange> StoreNotificationBatch::unpack() const {
    std::vector<StoreChange> out;
    out.reserve(count_);
    const char* p = text_.data();
    auto next = [&p] {
        std::string s(p);
        p += s.size() + 1;
        return s;
    };
    for (std::size_t i = 0; i < count_; ++i) {
        StoreChange n;
        n.kind = kindOfType(next());
        n.Date = next();
        n.Priority = next();
        n.Host = next();
        n.Message = next();
        out.push_back(std::move(n));
    }
    return out;
}

StoreNotificationBatch StoreNotificationBatch::pack(const std::vector<StoreChange>& changes) {
    StoreNotificationBatch batch;
    std::size_t size = 0;
    for (const auto& n : changes) {
        // The 5 counts one terminator per text, so a single reservation holds the whole batch and
        // add() never reallocates.
        size += typeText(n.kind).size() + n.Date.size() + n.Priority.size() + n.Host.size() +
                n.Message.size() + 5;
    }
    batch.reserve(size);
    for (const auto& n : changes) {
        batch.add(n.kind, n.Date, n.Priority, n.Host, n.Message);
    }
    return batch;
}

} // namespace kp
