#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace kp {

// The values of the four placeholders of action texts, for one event. The date text is asked for
// only when a text still holds "$date" when its turn comes, so events whose actions never use it
// are never formatted.
struct PlaceholderValues {
    std::string_view host;
    std::function<std::string_view()> date;
    std::string_view priority;
    std::string_view message;
};

// Replaces every "$host", then every "$date", then "$priority", then "$message", each pass working
// on the result of the one before. Exact and case-sensitive: "$HOST" stays as written.
std::string substitutePlaceholders(std::string_view text, const PlaceholderValues& values);

} // namespace kp
