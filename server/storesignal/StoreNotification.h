#pragma once

#include <string>

namespace kp {

// One store notification: "Set" for an accepted event being appended, "Remove" for one removed.
struct StoreNotification {
    std::string Type;
    std::string Date;
    std::string Priority;
    std::string Host;
    std::string Message;

    bool operator==(const StoreNotification&) const = default;
};

} // namespace kp
