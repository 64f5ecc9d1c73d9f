#pragma once

#include <string>
#include <string_view>

namespace kp {

// Base64 with the standard alphabet and padding, on one line (what SMTP AUTH expects).
class Base64 {
public:
    static std::string encode(std::string_view bytes);
};

} // namespace kp
