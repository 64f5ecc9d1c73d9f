#pragma once

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Plain readings of the store's line rules, written apart from the project's parser: the fuzz
// targets of the store line and of the removal decision compare against them.
namespace kp::fuzz {

struct ReferenceEvent {
    std::string Date, Priority, Host, Message;
};

// The reading rule as a state machine over the bytes: the first three fields end at ',', CR or LF,
// the message at CR or LF only; a delimiter with nothing before it is skipped.
inline std::optional<ReferenceEvent> referenceParse(std::string_view line) {
    std::vector<std::string> fields;
    std::string current;
    for (const char c : line) {
        const bool lineEnd = c == '\r' || c == '\n';
        const bool delimiter = lineEnd || (fields.size() < 3 && c == ',');
        if (!delimiter) {
            current += c;
            continue;
        }
        if (!current.empty()) {
            fields.push_back(std::move(current));
            current.clear();
            if (fields.size() == 4) {
                break;
            }
        }
    }
    if (fields.size() < 4 && !current.empty()) {
        fields.push_back(std::move(current));
    }
    if (fields.size() < 4) {
        return std::nullopt;
    }
    return ReferenceEvent{fields[0], fields[1], fields[2], fields[3]};
}

// A Date text read as seconds: a leading decimal number ("-" allowed, then digits with an optional
// fraction, then an optional exponent), converted by strtod; anything else, and a number too large
// for a double, reads as 0.
inline double referenceDateSeconds(std::string_view date) {
    std::size_t i = 0;
    const auto digitsFrom = [&](std::size_t& at) {
        const std::size_t start = at;
        while (at < date.size() && date[at] >= '0' && date[at] <= '9') {
            ++at;
        }
        return at - start;
    };
    if (i < date.size() && date[i] == '-') {
        ++i;
    }
    std::size_t mantissa = digitsFrom(i);
    if (i < date.size() && date[i] == '.') {
        ++i;
        mantissa += digitsFrom(i);
    }
    if (mantissa == 0) {
        return 0;
    }
    if (i < date.size() && (date[i] == 'e' || date[i] == 'E')) {
        std::size_t e = i + 1;
        if (e < date.size() && (date[e] == '-' || date[e] == '+')) {
            ++e;
        }
        if (digitsFrom(e) > 0) {
            i = e;
        }
    }
    const std::string number(date.substr(0, i));
    const double seconds = std::strtod(number.c_str(), nullptr);
    return std::isfinite(seconds) ? seconds : 0.0;
}

// Equal as dates: the same double, or both below the smallest normal double (where one reader may
// round to zero and the other to a subnormal).
inline bool sameSeconds(double a, double b) {
    return a == b || (std::fabs(a) < DBL_MIN && std::fabs(b) < DBL_MIN);
}

} // namespace kp::fuzz
