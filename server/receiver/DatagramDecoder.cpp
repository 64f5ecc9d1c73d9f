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

// Bytes of structured data, by table: the few the grammar treats apart are rare in real data.
struct SdTable {
    std::array<std::uint8_t, 256> nameChar{};  // PRINTUSASCII but '=', ']' and '"'
    std::array<std::uint8_t, 256> valueStop{}; // '"', '\\' and ']' in a value
    constexpr SdTable() {
        for (int c = 0x21; c <= 0x7E; ++c) {
            nameChar[static_cast<std::size_t>(c)] = c != '=' && c != ']' && c != '"';
        }
        valueStop['"'] = valueStop['\\'] = valueStop[']'] = 1;
    }
};
constexpr SdTable kSd;

// An RFC 5424 datagram read in place: each part is a range of the datagram's bytes.
struct Rfc5424Parts {
    std::string_view hostName; // empty when NILVALUE, as are the others
    std::string_view appName;
    std::string_view procId;
    std::string_view msgId;
    std::string_view structuredData;
    std::string_view message; // after the space that follows the structured data
};

class Rfc5424Reader {
public:
    explicit Rfc5424Reader(std::string_view bytes) : bytes_(bytes) {}

    // Reads "TIMESTAMP HOSTNAME APP-NAME PROCID MSGID STRUCTURED-DATA [SP MSG]" (what follows
    // "<PRI>1 "); false when any of it breaks the grammar.
    bool read(Rfc5424Parts& parts) {
        std::string_view timestamp;
        if (!field(255, timestamp) || !(timestamp == "-" || isTimestamp(timestamp)) ||
            !nilOrField(255, parts.hostName) || !nilOrField(48, parts.appName) ||
            !nilOrField(128, parts.procId) || !nilOrField(32, parts.msgId) || !structuredData(parts)) {
            return false;
        }
        if (at_ == bytes_.size()) {
            parts.message = {};
            return true;
        }
        if (bytes_[at_] != ' ') {
            return false;
        }
        parts.message = bytes_.substr(at_ + 1);
        return true;
    }

private:
    static bool isPrintUsAscii(char c) { return c >= 0x21 && c <= 0x7E; }

    // 1..max PRINTUSASCII bytes, then one space.
    bool field(std::size_t max, std::string_view& out) {
        const char* begin = bytes_.data() + at_;
        const void* space = std::memchr(begin, ' ', std::min(bytes_.size() - at_, max + 1));
        if (space == nullptr || space == begin) {
            return false;
        }
        const auto length = static_cast<std::size_t>(static_cast<const char*>(space) - begin);
        // No early exit, so that the loop is vectorised: these fields are most of a header.
        bool printable = true;
        for (std::size_t i = 0; i < length; ++i) {
            printable &= isPrintUsAscii(begin[i]);
        }
        if (!printable) {
            return false;
        }
        out = {begin, length};
        at_ += length + 1;
        return true;
    }
    bool nilOrField(std::size_t max, std::string_view& out) {
        if (!field(max, out)) {
            return false;
        }
        if (out == "-") {
            out = {};
        }
        return true;
    }
    bool sdName() {
        const std::size_t begin = at_;
        const std::size_t end = std::min(bytes_.size(), begin + 33);
        while (at_ < end && kSd.nameChar[static_cast<unsigned char>(bytes_[at_])] != 0) {
            ++at_;
        }
        return at_ > begin && at_ - begin <= 32;
    }
    bool take(char c) {
        if (at_ < bytes_.size() && bytes_[at_] == c) {
            ++at_;
            return true;
        }
        return false;
    }
    // "-", or one or more "[SD-ID *(SP PARAM-NAME="PARAM-VALUE")]", where a value escapes '"', '\'
    // and ']' with a backslash (a backslash before anything else is itself).
    bool structuredData(Rfc5424Parts& parts) {
        const std::size_t begin = at_;
        if (take('-')) {
            parts.structuredData = {};
            return true;
        }
        if (at_ >= bytes_.size() || bytes_[at_] != '[') {
            return false;
        }
        while (take('[')) {
            if (!sdName()) {
                return false;
            }
            while (take(' ')) {
                if (!sdName() || !take('=') || !take('"') || !paramValue()) {
                    return false;
                }
            }
            if (!take(']')) {
                return false;
            }
        }
        parts.structuredData = bytes_.substr(begin, at_ - begin);
        return true;
    }
    // The value up to its closing quote, which is consumed.
    bool paramValue() {
        while (at_ < bytes_.size()) {
            while (at_ < bytes_.size() && kSd.valueStop[static_cast<unsigned char>(bytes_[at_])] == 0) {
                ++at_;
            }
            if (at_ == bytes_.size()) {
                return false;
            }
            const char c = bytes_[at_];
            if (c == '"') {
                ++at_;
                return true;
            }
            if (c == ']') {
                return false; // must be escaped
            }
            at_ += c == '\\' ? 2 : 1;
        }
        return false;
    }

    static bool digits(std::string_view t, std::size_t at, std::size_t count, int low, int high) {
        int value = 0;
        for (std::size_t i = at; i < at + count; ++i) {
            if (!isDigit(static_cast<unsigned char>(t[i]))) {
                return false;
            }
            value = value * 10 + (t[i] - '0');
        }
        return value >= low && value <= high;
    }
    // FULL-DATE "T" PARTIAL-TIME [TIME-SECFRAC] TIME-OFFSET, e.g. 2026-12-12T19:00:00.123+00:00.
    static bool isTimestamp(std::string_view t) {
        if (t.size() < 20 || !digits(t, 0, 4, 0, 9999) || t[4] != '-' || !digits(t, 5, 2, 1, 12) ||
            t[7] != '-' || !digits(t, 8, 2, 1, 31) || t[10] != 'T' || !digits(t, 11, 2, 0, 23) ||
            t[13] != ':' || !digits(t, 14, 2, 0, 59) || t[16] != ':' || !digits(t, 17, 2, 0, 59)) {
            return false;
        }
        std::size_t i = 19;
        if (t[i] == '.') {
            const std::size_t begin = ++i;
            while (i < t.size() && isDigit(static_cast<unsigned char>(t[i]))) {
                ++i;
            }
            if (i == begin || i - begin > 6) {
                return false;
            }
        }
        const std::string_view offset = t.substr(i);
        if (offset == "Z") {
            return true;
        }
        return offset.size() == 6 && (offset[0] == '+' || offset[0] == '-') && digits(offset, 1, 2, 0, 23) &&
               offset[3] == ':' && digits(offset, 4, 2, 0, 59);
    }

    std::string_view bytes_;
    std::size_t at_ = 0;
};

// Writes `parts` in the shape of a stripped RFC 3164 message, "HOSTNAME APP-NAME[PROCID]: MSG",
// with MSGID and the structured data, when present, between the colon and MSG as on the wire.
// NILVALUE parts are left out. Without an APP-NAME there is no tag: no "[PROCID]" and no colon
// ("HOSTNAME MSGID SD MSG"), as an RFC 3164 message without a tag reads; a PROCID alone names
// nothing a reader could use. An empty MSG keeps the rest ("web01 app[812]:"), so the event is not
// lost. Returns the length; the text is never longer than the datagram, whose separators
// ("<PRI>1 ", TIMESTAMP, six spaces) outnumber the ones written.
std::size_t writeRfc5424(const Rfc5424Parts& parts, char* text) {
    std::size_t n = 0;
    const auto put = [&](std::string_view s) {
        if (!s.empty()) { // a NILVALUE's view has no data to copy from
            std::memcpy(text + n, s.data(), s.size());
            n += s.size();
        }
    };
    const auto separate = [&] {
        if (n > 0) {
            text[n++] = ' ';
        }
    };
    put(parts.hostName);
    if (!parts.appName.empty()) {
        separate();
        put(parts.appName);
        if (!parts.procId.empty()) {
            text[n++] = '[';
            put(parts.procId);
            text[n++] = ']';
        }
        text[n++] = ':';
    }
    if (!parts.msgId.empty()) {
        separate();
        put(parts.msgId);
    }
    const auto putCleaned = [&](std::string_view s) {
        if (s.empty()) {
            return;
        }
        const std::size_t mark = n;
        separate();
        const std::size_t cleaned =
            clean(reinterpret_cast<const unsigned char*>(s.data()), s.size(), text + n);
        n = cleaned == 0 ? mark : n + cleaned; // nothing printable: no separator either
    };
    // Values may hold UTF-8 and the message anything: both are cleaned as every datagram is.
    putCleaned(parts.structuredData);
    std::string_view message = parts.message;
    if (message.substr(0, 3) == "\xEF\xBB\xBF") {
        message.remove_prefix(3);
    }
    putCleaned(message);
    return n;
}

// The start of an RFC 5424 datagram: "<", one to three digits, ">1 ". Returns the offset of what
// follows, or 0.
std::size_t rfc5424HeaderEnd(const unsigned char* bytes, std::size_t size) {
    if (size == 0 || bytes[0] != '<') {
        return 0;
    }
    std::size_t i = 1;
    while (i < size && i <= 4 && isDigit(bytes[i])) {
        ++i;
    }
    if (i == 1 || i > 4 || i + 3 > size || bytes[i] != '>' || bytes[i + 1] != '1' || bytes[i + 2] != ' ') {
        return 0;
    }
    return i + 3;
}

bool decodeRfc5424(const unsigned char* bytes, std::size_t size, DecodedDatagram& out) {
    const std::size_t headerEnd = rfc5424HeaderEnd(bytes, size);
    if (headerEnd == 0) {
        return false;
    }
    Rfc5424Parts parts;
    if (!Rfc5424Reader({reinterpret_cast<const char*>(bytes) + headerEnd, size - headerEnd}).read(parts)) {
        return false;
    }
    std::uint32_t pri = 0;
    for (std::size_t i = 1; bytes[i] != '>'; ++i) {
        pri = pri * 10u + static_cast<std::uint32_t>(bytes[i] - '0');
    }
    out.pri = pri;
    out.priority = priorityText(out.pri);
    out.length = writeRfc5424(parts, out.text.data());
    out.messageOffset = 0;
    out.rfc5424 = true;
    return true;
}

} // namespace

bool decodeDatagram(std::string_view datagram, DecodedDatagram& out) {
    const auto* bytes = reinterpret_cast<const unsigned char*>(datagram.data());
    const std::size_t size = std::min(datagram.size(), kDatagramLimit);
    char* text = out.text.data();

    if (decodeRfc5424(bytes, size, out)) {
        // Nothing left when every part is NILVALUE and there is no message: ignored, as below.
        return out.length > 0;
    }
    // Anything else, an RFC 5424 header that breaks the grammar too, is stored the plain way, so
    // that no event is lost to a sender's mistake.
    out.rfc5424 = false;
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

std::size_t formatSenderAddress(const sockaddr* sender, socklen_t length, char* out) {
    if (sender == nullptr) {
        return 0;
    }
    if (sender->sa_family == AF_INET && length >= sizeof(sockaddr_in)) {
        return formatDottedAddress(reinterpret_cast<const sockaddr_in*>(sender)->sin_addr.s_addr, out);
    }
    if (sender->sa_family != AF_INET6 || length < sizeof(sockaddr_in6)) {
        return 0;
    }
    const in6_addr& address = reinterpret_cast<const sockaddr_in6*>(sender)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&address)) {
        std::uint32_t ipv4 = 0;
        std::memcpy(&ipv4, address.s6_addr + 12, sizeof ipv4);
        return formatDottedAddress(ipv4, out);
    }
    if (::inet_ntop(AF_INET6, &address, out, kAddressTextSize) == nullptr) {
        return 0;
    }
    return std::strlen(out);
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
