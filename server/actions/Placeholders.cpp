/*
 * Substitutes the four placeholders in a fixed order, one replaceAll pass each.
 */
#include "actions/Placeholders.h"

namespace kp {
namespace {

void replaceAll(std::string& text, std::string_view word, std::string_view value) {
    std::size_t at = text.find(word);
    if (at == std::string::npos) {
        return;
    }
    std::string result;
    result.reserve(text.size() + value.size());
    std::size_t from = 0;
    // Searches run on the original text while the output is built separately, so an inserted value
    // is never rescanned. For example, replacing "$host" with "$host!" yields one "$host!".
    for (; at != std::string::npos; at = text.find(word, from)) {
        result.append(text, from, at - from);
        result.append(value);
        from = at + word.size();
    }
    result.append(text, from);
    text = std::move(result);
}

} // namespace

std::string substitutePlaceholders(std::string_view text, const PlaceholderValues& values) {
    std::string result(text);
    replaceAll(result, "$host", values.host);
    // This check comes after the "$host" pass, so a host value containing "$date" also triggers
    // formatting. An empty callback substitutes an empty string.
    if (result.find("$date") != std::string::npos) {
        replaceAll(result, "$date", values.date ? values.date() : std::string_view{});
    }
    replaceAll(result, "$priority", values.priority);
    replaceAll(result, "$message", values.message);
    return result;
}

} // namespace kp
