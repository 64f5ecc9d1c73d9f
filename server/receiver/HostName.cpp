#include "receiver/HostName.h"

namespace kp {
namespace {

constexpr std::size_t kLabelLimit = 63;

constexpr bool isLetterOrDigit(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

constexpr bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

bool isValidLabel(std::string_view label) {
    if (label.empty() || label.size() > kLabelLimit || label.front() == '-' || label.back() == '-') {
        return false;
    }
    for (const char c : label) {
        if (!isLetterOrDigit(c) && c != '-') {
            return false;
        }
    }
    return true;
}

} // namespace

bool isValidHostName(std::string_view name) {
    if (name.empty() || name.size() > kHostNameLimit) {
        return false;
    }
    std::string_view last;
    for (std::string_view rest = name;;) {
        const std::size_t dot = rest.find('.');
        last = rest.substr(0, dot);
        if (!isValidLabel(last)) {
            return false;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    bool allDigits = true;
    for (const char c : last) {
        allDigits = allDigits && isDigit(c);
    }
    return !allDigits;
}

} // namespace kp
