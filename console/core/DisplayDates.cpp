/*
 * Holds one date pattern and its formatter, and turns stored seconds texts into display texts,
 * falling back to the raw text when it does not parse.
 */
#include "core/DisplayDates.h"

#include <charconv>

namespace kp {

DisplayDates::DisplayDates(const QString& dateFormat)
    : dateFormat_(dateFormat), formatter_(DateFormatter::display(dateFormat.toStdString())) {}

std::optional<double> DisplayDates::storedInstant(std::string_view text) {
    double seconds = 0;
    const char* end = text.data() + text.size();
    auto [stop, error] = std::from_chars(text.data(), end, seconds, std::chars_format::fixed);
    // The fixed format reads plain decimals only. "12.5" parses; "1e3" stops at "e", so stop !=
    // end refuses it. Empty text is refused explicitly.
    if (text.empty() || error != std::errc{} || stop != end) {
        return std::nullopt;
    }
    return seconds;
}

QString DisplayDates::render(std::string_view storedSeconds) const {
    if (auto instant = storedInstant(storedSeconds)) {
        return QString::fromStdString(formatter_.format(*instant));
    }
    return QString::fromUtf8(storedSeconds.data(), static_cast<qsizetype>(storedSeconds.size()));
}

} // namespace kp
