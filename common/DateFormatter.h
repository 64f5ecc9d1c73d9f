#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class DateFormat;
U_NAMESPACE_END

namespace kp {

// Formats instants with ICU in the default time zone. Not thread-safe: one instance per thread.
class DateFormatter {
public:
    // The day-file name pattern "yyyy-MM-dd" (Gregorian, ASCII digits).
    static DateFormatter dayFile();
    // The display/action pattern of the "dateFormat" setting: every "AM/PM" becomes "a";
    // empty means the default locale's short date and medium time styles.
    static DateFormatter display(std::string_view dateFormatSetting);
    // An explicit ICU pattern in the default locale.
    static DateFormatter pattern(std::string_view icuPattern);

    DateFormatter(DateFormatter&&) noexcept;
    DateFormatter& operator=(DateFormatter&&) noexcept;
    ~DateFormatter();

    // `seconds` since 1970-01-01 UTC, fractions allowed.
    [[nodiscard]] std::string format(double seconds) const;

private:
    explicit DateFormatter(std::unique_ptr<icu::DateFormat> format);
    std::unique_ptr<icu::DateFormat> format_;
};

// The "dateFormat" setting with every "AM/PM" replaced by "a".
std::string icuPatternFromSetting(std::string_view dateFormatSetting);

} // namespace kp
