/*
 * Decides whether a name from a reverse lookup may stand for a sender, by checking it label by
 * label. It turns stored address text into a socket address for IPv4 or IPv6, asks getnameinfo for
 * the name, and keeps only an answer that passes that check.
 */
#include "receiver/HostName.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>

namespace kp {
namespace {

// The longest label DNS allows.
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
    // Each pass takes the text up to the next dot. "a..b", ".a" and "a." each produce an empty
    // label and fail, so a trailing dot is refused.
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

std::optional<std::string> lookUpHostName(std::string_view address) {
    char text[INET6_ADDRSTRLEN];
    // INET6_ADDRSTRLEN leaves room for the longest address and its NUL; any longer text is no
    // address.
    if (address.size() >= sizeof text) {
        return std::nullopt;
    }
    address.copy(text, address.size());
    text[address.size()] = '\0';
    sockaddr_in6 ipv6{};
    sockaddr_in ipv4{};
    const sockaddr* sender = nullptr;
    socklen_t length = 0;
    // Tried as IPv4 first; the port stays zero, since only the address is looked up.
    if (::inet_pton(AF_INET, text, &ipv4.sin_addr) == 1) {
        ipv4.sin_family = AF_INET;
        sender = reinterpret_cast<const sockaddr*>(&ipv4);
        length = sizeof ipv4;
    } else if (::inet_pton(AF_INET6, text, &ipv6.sin6_addr) == 1) {
        ipv6.sin6_family = AF_INET6;
        sender = reinterpret_cast<const sockaddr*>(&ipv6);
        length = sizeof ipv6;
    } else {
        return std::nullopt;
    }
    // NI_NAMEREQD makes getnameinfo fail instead of giving the address back as numeric text when
    // no name exists.
    char name[NI_MAXHOST];
    // Whoever controls the sender's reverse zone chooses the answer: only a proper host name may
    // stand in the line, since a comma in it would shift the fields readers see.
    if (::getnameinfo(sender, length, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0 ||
        !isValidHostName(name)) {
        return std::nullopt;
    }
    return std::string(name);
}

} // namespace kp
