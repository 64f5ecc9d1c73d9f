#pragma once

#include "DateFormatter.h"

#include <memory>
#include <string>

#include <unicode/uversion.h>

U_NAMESPACE_BEGIN
class Calendar;
U_NAMESPACE_END

namespace kp {

// Maps reception instants to day-file paths ("<dir>/yyyy-MM-dd.log", local time). Remembers the
// bounds of the current local day so ICU is asked only when an instant leaves it. One per thread.
class DayFileCache {
public:
    explicit DayFileCache(std::string dataDirectory);
    DayFileCache(const DayFileCache&) = delete;
    DayFileCache& operator=(const DayFileCache&) = delete;
    ~DayFileCache();

    // The day file of `seconds` since 1970; the reference stays valid until the day changes.
    const std::string& pathFor(double seconds);
    // True when `seconds` falls into the day of the last pathFor() result.
    [[nodiscard]] bool sameDay(double seconds) const { return seconds >= start_ && seconds < end_; }

private:
    std::string dataDirectory_;
    DateFormatter formatter_;
    std::unique_ptr<icu::Calendar> calendar_;
    double start_ = 0;
    double end_ = 0;
    std::string path_;
};

} // namespace kp
