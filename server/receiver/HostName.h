#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// The longest host name stored: a full domain name without its final dot.
inline constexpr std::size_t kHostNameLimit = 253;

// True when a reverse-looked-up `name` may stand in the store for the sender's address: labels of
// 1 to 63 ASCII letters, digits and '-' (not at either end of a label), separated by single '.',
// at most kHostNameLimit characters, and a last label that is not all digits (so a name cannot pass
// for another address). Anything else, a comma above all, would change what readers take the
// stored line to say.
[[nodiscard]] bool isValidHostName(std::string_view name);

// Asks the system's resolver for the name of `address`, a sender's address as stored (dotted IPv4
// or IPv6 text); none when it has none, or when the answer is no valid host name. Blocks for as
// long as the resolver takes: never to be called on a receiving thread.
[[nodiscard]] std::optional<std::string> lookUpHostName(std::string_view address);

} // namespace kp
