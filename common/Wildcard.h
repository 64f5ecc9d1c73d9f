#pragma once

#include <string_view>

namespace kp {

// Whole-text wildcard match: '*' matches any run (also empty), '?' exactly one character, every
// other character itself, ignoring ASCII letter case. Linear in practice, no recursion.
bool wildcardMatch(std::string_view text, std::string_view pattern);

} // namespace kp
