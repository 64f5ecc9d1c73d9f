#include "receiver/DatagramDecoder.h"

#include "Severity.h"

#include <arpa/inet.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

namespace kp {
namespace {

// What cleaning makes of each byte: kept as itself, a line feed as a space, everything else dropped.
struct CleanTable {
    std::array<char, 256> replacement{};
    std::array<std::uint8_t, 256> keep{};
    constexpr CleanTable() {
        for (int c = 0x20; c <= 0x7E; ++c) {
            replacement[static_cast<std::size_t>(c)] = static_cast<char>(c);
            keep[static_cast<std::size_t>(c)] = 1;
        }
        replacement['\n'] = ' ';
        keep['\n'] = 1;
    }
};
constexpr CleanTable kClean;

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// True when all eight bytes are printable ASCII (0x20..0x7E), which is what nearly every byte of a
// real datagram is: such words are copied whole.
constexpr bool allPrintable(std::uint64_t x) {
    const bool anyBelow20 = ((x - kOnes * 0x20) & ~x & kHighBits) != 0;
    const bool anyAbove7E = (((x + kOnes * (127 - 0x7E)) | x) & kHighBits) != 0;
    return !anyBelow20 && !anyAbove7E;
}

// Branch-free per byte where a word needs it; `out` has room for every input byte.
std::size_t clean(const unsigned char* in, std::size_t size, char* out) {
    std::size_t n = 0;
    std::size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        if (allPrintable(word)) {
            std::memcpy(out + n, &word, 8);
            n += 8;
            continue;
        }
        for (std::size_t k = i; k < i + 8; ++k) {
            out[n] = kClean.replacement[in[k]];
            n += kClean.keep[in[k]];
        }
    }
    for (; i < size; ++i) {
        out[n] = kClean.replacement[in[i]];
        n += kClean.keep[in[i]];
    }
    return n;
}

bool isDigit(unsigned char c) {
    return c >= '0' && c <= '9';
}

bool hasTimestampLayout(std::string_view t) {
    return t.size() >= 16 && t[3] == ' ' && t[6] == ' ' && t[15] == ' ' && t[9] == ':' && t[12] == ':';
}

} // namespace

bool decodeDatagram(std::string_view datagram, DecodedDatagram& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(datagram.data());
    const std::size_t size = std::min(datagram.size(), kDatagramLimit);
    char* text = out.text.data();

    const void* lt = std::memchr(bytes, '<', size);
    std::size_t n = 0;
    if (lt == nullptr) {
        out.pri.reset();
        n = clean(bytes, size, text);
    } else {
        const auto at = static_cast<std::size_t>(static_cast<const unsigned char*>(lt) - bytes);
        n = clean(bytes, at, text);
        // The PRI: the digits after the first "<" (unsigned 32-bit, wrapping like the reference
        // reading), then one more byte, normally ">", is skipped. No digit at all reads as 0.
        std::uint32_t pri = 0;
        std::size_t i = at + 1;
        while (i < size && isDigit(bytes[i])) {
            pri = pri * 10u + static_cast<std::uint32_t>(bytes[i] - '0');
            ++i;
        }
        ++i;
        out.pri = pri;
        if (i < size) {
            n += clean(bytes + i, size - i, text + n);
        }
    }
    out.length = n;
    out.priority = priorityText(out.pri);
    out.messageOffset = hasTimestampLayout(out.cleaned()) ? 16 : 0;
    // Empty once the timestamp is gone, the message is what an empty datagram's is: the store's
    // reading rule takes no line with an empty message for an event, so such a datagram is ignored.
    return n > out.messageOffset;
}

std::size_t formatDottedAddress(std::uint32_t addressNetworkOrder, char* out) {
    const std::uint32_t a = ntohl(addressNetworkOrder);
    char* p = out;
    for (int shift = 24; shift >= 0; shift -= 8) {
        p = std::to_chars(p, out + kAddressTextSize, (a >> shift) & 0xFFu).ptr;
        if (shift > 0) {
            *p++ = '.';
        }
    }
    return static_cast<std::size_t>(p - out);
}

std::size_t formatDateSeconds(double seconds, char* out) {
    // nearbyint rounds in the current mode (to nearest, ties to even), as printf's "%.0f" does.
    const double rounded = std::nearbyint(seconds);
    if (std::isfinite(rounded) && std::fabs(rounded) < 9.0e15 && !(rounded == 0 && std::signbit(rounded))) {
        return static_cast<std::size_t>(
            std::to_chars(out, out + kDateTextSize, static_cast<long long>(rounded)).ptr - out);
    }
    const int written = std::snprintf(out, kDateTextSize, "%.0f", seconds);
    return written < 0 ? 0 : std::min(static_cast<std::size_t>(written), kDateTextSize - 1);
}

} // namespace kp
