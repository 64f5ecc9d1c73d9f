#pragma once

#include "DateFormatter.h"

#include <QString>
#include <optional>
#include <string_view>

namespace kp {

// Renders stored seconds texts as display texts in one display date pattern (the "dateFormat"
// setting: "AM/PM" stands for the am/pm marker, empty means the locale's short date and medium
// time), through the shared ICU formatter. Each page or window that shows dates holds one; main
// thread only, like the formatter.
class DisplayDates {
public:
    explicit DisplayDates(const QString& dateFormat = QString());

    [[nodiscard]] const QString& dateFormat() const { return dateFormat_; }

    // The display text of a stored seconds text; a text that is no number is shown as it stands.
    [[nodiscard]] QString render(std::string_view storedSeconds) const;

    // The instant of a stored seconds text, read as a floating-point number of seconds since 1970.
    [[nodiscard]] static std::optional<double> storedInstant(std::string_view storedSeconds);

private:
    QString dateFormat_;
    DateFormatter formatter_;
};

} // namespace kp
