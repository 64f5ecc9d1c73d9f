/*
 * Builds ICU date formatters for day-file names, explicit patterns or the "dateFormat" setting,
 * and turns seconds since the epoch into UTF-8 text. A factory whose pattern ICU rejects yields a
 * formatter with no ICU object, and format then returns empty text instead of failing.
 */
#include "DateFormatter.h"

#include <unicode/datefmt.h>
#include <unicode/locid.h>
#include <unicode/smpdtfmt.h>
#include <unicode/unistr.h>

namespace kp {

std::string icuPatternFromSetting(std::string_view setting) {
    std::string result;
    result.reserve(setting.size());
    constexpr std::string_view kMarker = "AM/PM";
    for (std::size_t i = 0; i < setting.size();) {
        // Only the whole marker matches, so "h:mm AM/PM" becomes "h:mm a" while a lone "AM/" is
        // copied unchanged, byte for byte.
        if (setting.substr(i, kMarker.size()) == kMarker) {
            result.push_back('a');
            i += kMarker.size();
        } else {
            result.push_back(setting[i++]);
        }
    }
    return result;
}

DateFormatter::DateFormatter(std::unique_ptr<icu::DateFormat> format) : format_(std::move(format)) {}
DateFormatter::DateFormatter(DateFormatter&&) noexcept = default;
DateFormatter& DateFormatter::operator=(DateFormatter&&) noexcept = default;
DateFormatter::~DateFormatter() = default;

DateFormatter DateFormatter::dayFile() {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::SimpleDateFormat>(icu::UnicodeString("yyyy-MM-dd"),
                                                     icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        return DateFormatter(nullptr);
    }
    return DateFormatter(std::move(f));
}

DateFormatter DateFormatter::pattern(std::string_view icuPattern) {
    UErrorCode status = U_ZERO_ERROR;
    auto f = std::make_unique<icu::SimpleDateFormat>(
        icu::UnicodeString::fromUTF8(
            icu::StringPiece(icuPattern.data(), static_cast<int32_t>(icuPattern.size()))),
        icu::Locale::getDefault(), status);
    if (U_FAILURE(status)) {
        return DateFormatter(nullptr);
    }
    return DateFormatter(std::move(f));
}

DateFormatter DateFormatter::display(std::string_view setting) {
    if (setting.empty()) {
        // createDateTimeInstance may return null; format then returns empty text, as for a
        // rejected pattern.
        return DateFormatter(std::unique_ptr<icu::DateFormat>(icu::DateFormat::createDateTimeInstance(
            icu::DateFormat::kShort, icu::DateFormat::kMedium, icu::Locale::getDefault())));
    }
    return pattern(icuPatternFromSetting(setting));
}

std::string DateFormatter::format(double seconds) const {
    if (!format_) {
        return {};
    }
    icu::UnicodeString text;
    // UDate counts milliseconds, so 1.5 seconds becomes 1500; the cast drops any fraction of a
    // millisecond.
    format_->format(static_cast<UDate>(seconds * 1000.0), text);
    std::string out;
    text.toUTF8String(out);
    return out;
}

} // namespace kp
