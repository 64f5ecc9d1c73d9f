#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kp {

// One change of the store as the bus signal carries it: an accepted event being appended ("Set"),
// or one taken out by the removal pass ("Remove"), with the four texts of its store line; or word
// that earlier notifications were lost and the store is to be read again ("Reload", empty texts). The
// server builds these, the console reads them from the signal and applies them; neither needs the
// texts of the signal's keys beyond this file.
struct StoreChange {
    enum class Kind : std::uint8_t {
        Set,
        Remove,
        Reload,
        Other, // a "Type" this program does not know: applied as nothing
    };

    Kind kind = Kind::Other;
    std::string Date;     // whole seconds since 1970 as decimal text
    std::string Priority; // e.g. "Local7.Debug" or "Unknown"
    std::string Host;
    std::string Message;

    bool operator==(const StoreChange&) const = default;
};

// The signal's "Type" text of a kind ("Set", "Remove", "Reload"; empty for Other), and back (exact match).
[[nodiscard]] std::string_view typeText(StoreChange::Kind kind);
[[nodiscard]] StoreChange::Kind kindOfType(std::string_view type);

} // namespace kp
