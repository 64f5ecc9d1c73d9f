#pragma once

#include <string>

namespace kp {

// One stored event: the four texts of a store line, in line order.
struct EventRecord {
    std::string Date;     // whole seconds since 1970 as decimal text
    std::string Priority; // priority text, e.g. "Local7.Debug" or "Unknown"
    std::string Host;     // dotted address or looked-up host name
    std::string Message;  // cleaned printable ASCII, may contain commas

    bool operator==(const EventRecord&) const = default;
};

} // namespace kp
