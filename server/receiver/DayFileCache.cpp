#include "receiver/DayFileCache.h"

#include <unicode/calendar.h>
#include <unicode/gregocal.h>
#include <unicode/locid.h>
#include <unicode/timezone.h>

namespace kp {

DayFileCache::DayFileCache(std::string dataDirectory)
    : dataDirectory_(std::move(dataDirectory)), formatter_(DateFormatter::dayFile()) {
    UErrorCode status = U_ZERO_ERROR;
    calendar_ = std::make_unique<icu::GregorianCalendar>(icu::Locale("en_US_POSIX"), status);
    if (U_FAILURE(status)) {
        calendar_.reset();
    }
}

DayFileCache::~DayFileCache() = default;

const std::string& DayFileCache::pathFor(double seconds) {
    if (sameDay(seconds)) {
        return path_;
    }
    path_ = dataDirectory_ + "/" + formatter_.format(seconds) + ".log";
    start_ = end_ = 0;
    if (calendar_) {
        UErrorCode status = U_ZERO_ERROR;
        calendar_->setTime(seconds * 1000.0, status);
        calendar_->set(UCAL_HOUR_OF_DAY, 0);
        calendar_->set(UCAL_MINUTE, 0);
        calendar_->set(UCAL_SECOND, 0);
        calendar_->set(UCAL_MILLISECOND, 0);
        const double start = calendar_->getTime(status) / 1000.0;
        calendar_->add(UCAL_DATE, 1, status);
        const double end = calendar_->getTime(status) / 1000.0;
        // Where local midnight does not exist (a clock change at 00:00) the computed bounds may miss
        // the instant; then nothing is cached and every instant is formatted on its own.
        if (U_SUCCESS(status) && start <= seconds && seconds < end) {
            start_ = start;
            end_ = end;
        }
    }
    return path_;
}

} // namespace kp
