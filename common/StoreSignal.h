#pragma once

namespace kp::store_signal {

// The store notification on the system bus. One signal carries the notifications of one batch, in
// order, as `aa{ss}`: each element has the keys "Type", "Date", "Priority", "Host", "Message".
// The well-known name the server owns on the bus (the bus policy lets only its user own it);
// consoles take the signal only from the owner of this name.
inline constexpr const char* kBusName = "org.kestrelpoint.Store";
inline constexpr const char* kPath = "/org/kestrelpoint/Store";
inline constexpr const char* kInterface = "org.kestrelpoint.Store";
inline constexpr const char* kMember = "Kestrelpoint";
inline constexpr const char* kSignature = "aa{ss}";

inline constexpr const char* kType = "Type";
inline constexpr const char* kDate = "Date";
inline constexpr const char* kPriority = "Priority";
inline constexpr const char* kHost = "Host";
inline constexpr const char* kMessage = "Message";

inline constexpr const char* kSet = "Set";
inline constexpr const char* kRemove = "Remove";
// Notifications were lost (the server's queue overflowed, or the bus was away): read the store
// again. A reader that does not know it ignores it, as every unknown type.
inline constexpr const char* kReload = "Reload";

} // namespace kp::store_signal
