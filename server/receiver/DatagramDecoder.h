#pragma once

#include <sys/socket.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace kp {

// Bytes of a datagram that are looked at; the rest of a longer datagram is ignored.
inline constexpr std::size_t kDatagramLimit = 1024;

// One syslog datagram after cleaning, in fixed storage: decoding allocates nothing.
// Filled by decodeDatagram(); reused for the next datagram.
struct DecodedDatagram {
    std::array<char, kDatagramLimit> text; // cleaned text: printable ASCII, line feeds as spaces
    std::size_t length = 0;
    std::size_t messageOffset = 0;    // 16 when a leading timestamp was stripped, else 0
    bool rfc5424 = false;             // text rebuilt from an RFC 5424 header, see decodeDatagram
    std::optional<std::uint32_t> pri; // none when the datagram had no "<"
    std::string_view priority;        // priority text, static storage

    [[nodiscard]] std::string_view cleaned() const { return {text.data(), length}; }
    [[nodiscard]] std::string_view message() const {
        return {text.data() + messageOffset, length - messageOffset};
    }
};

// Decodes the first kDatagramLimit bytes of `datagram`.
// A datagram that starts "<PRI>1 " and follows the RFC 5424 grammar becomes the text a stripped
// RFC 3164 message has, "HOSTNAME APP-NAME[PROCID]: MSGID STRUCTURED-DATA MSG" with NILVALUE parts
// and a UTF-8 BOM left out; its timestamp is not kept (the stored date is the time of reception).
// Every other datagram, one with a broken RFC 5424 header too: reads the PRI after the first "<",
// keeps printable ASCII (a line feed becomes a space, every other byte is dropped), makes the priority
// text and strips a leading "Mmm dd hh:mm:ss " timestamp. Returns false when the message is empty
// (the cleaned text is empty, or is only a timestamp): such a datagram is ignored, since a stored
// line with an empty message would be no event to any reader of the store.
[[nodiscard]] bool decodeDatagram(std::string_view datagram, DecodedDatagram& out);

// Room for the longest address text of either family and a terminating NUL (INET6_ADDRSTRLEN).
inline constexpr std::size_t kAddressTextSize = 46;
// Writes `addressNetworkOrder` as "a.b.c.d" without leading zeros; returns its length.
std::size_t formatDottedAddress(std::uint32_t addressNetworkOrder, char* out);
// Writes the sender's address as it is stored and matched: an IPv4 sender as dotted text, also when
// it reached an IPv6 socket (IPv4-mapped, never "::ffff:a.b.c.d"); an IPv6 sender in its RFC 5952
// compressed form. A link-local sender's zone ("%eth0") is left out: it names the receiving
// host's interface, not the sender, and a stored host is an address that filters and readers take
// as they take any other. Returns the length, 0 for anything but an address of either family.
std::size_t formatSenderAddress(const sockaddr* sender, socklen_t length, char* out);

// Room for the date text of any double.
inline constexpr std::size_t kDateTextSize = 32;
// Writes `seconds` exactly as printf "%.0f" would (rounded to nearest, ties to even); returns its length.
std::size_t formatDateSeconds(double seconds, char* out);

} // namespace kp
