// The datagram decoder (word-at-a-time cleaning, PRI, priority text, timestamp strip) against a
// byte-by-byte reading of the same rules; and the address and date formatting of the receiver
// against printf.
#include "FuzzCheck.h"
#include "Severity.h"
#include "receiver/DatagramDecoder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

namespace {

struct Reference {
    std::string cleaned;
    std::optional<std::uint32_t> pri;
    std::string priority;
    std::string message;
    bool stored = false;
};

Reference decodeByBytes(std::string_view datagram) {
    Reference r;
    const std::size_t size = std::min<std::size_t>(datagram.size(), 1024);
    std::size_t i = 0;
    while (i < size) {
        const auto c = static_cast<unsigned char>(datagram[i]);
        if (!r.pri && c == '<') {
            // The digits after the first "<", unsigned 32-bit wrapping, then one more byte skipped.
            std::uint32_t pri = 0;
            ++i;
            while (i < size && datagram[i] >= '0' && datagram[i] <= '9') {
                pri = pri * 10 + static_cast<std::uint32_t>(datagram[i] - '0');
                ++i;
            }
            r.pri = pri;
            ++i;
            continue;
        }
        if (c == '\n') {
            r.cleaned += ' ';
        } else if (c >= 0x20 && c <= 0x7E) {
            r.cleaned += static_cast<char>(c);
        }
        ++i;
    }
    // No PRI, PRI 0 (or negative as a signed number), or no facility name: "Unknown".
    if (r.pri && static_cast<std::int32_t>(*r.pri) > 0 && *r.pri / 8 < kp::kFacilityNames.size()) {
        char text[256];
        std::snprintf(text, sizeof text, "%s.%s", std::string(kp::kFacilityNames[*r.pri / 8]).c_str(),
                      std::string(kp::kSeverityNames[*r.pri % 8]).c_str());
        r.priority = text;
    } else {
        r.priority = "Unknown";
    }
    const std::string& t = r.cleaned;
    const bool timestamp =
        t.size() >= 16 && t[3] == ' ' && t[6] == ' ' && t[15] == ' ' && t[9] == ':' && t[12] == ':';
    r.message = timestamp ? t.substr(16) : t;
    // Nothing is stored when no message is left once the timestamp is gone.
    r.stored = !r.message.empty();
    return r;
}

void checkFormatting(const std::uint8_t* data, std::size_t size) {
    if (size < 12) {
        return;
    }
    std::uint32_t address = 0; // network order, as the socket gives it
    std::memcpy(&address, data, sizeof address);
    char got[kp::kAddressTextSize];
    const std::size_t length = kp::formatDottedAddress(address, got);
    char wanted[32];
    std::snprintf(wanted, sizeof wanted, "%u.%u.%u.%u", data[0], data[1], data[2], data[3]);
    FUZZ_CHECK_TEXT(std::string_view(got, length), wanted);

    double seconds = 0;
    std::memcpy(&seconds, data + 4, sizeof seconds);
    char date[kp::kDateTextSize];
    const std::size_t dateLength = kp::formatDateSeconds(seconds, date);
    std::string printed(512, '\0');
    printed.resize(static_cast<std::size_t>(std::snprintf(printed.data(), printed.size(), "%.0f", seconds)));
    // The buffer holds any date this century and far beyond; past it the text is cut, never overrun.
    if (printed.size() < kp::kDateTextSize) {
        FUZZ_CHECK_TEXT(std::string_view(date, dateLength), printed);
    } else {
        FUZZ_CHECK_TEXT(std::string_view(date, dateLength),
                        std::string_view(printed).substr(0, kp::kDateTextSize - 1));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view datagram(reinterpret_cast<const char*>(data), size);
    // Reused as the receiver reuses it, so that nothing of the previous datagram may show through.
    static kp::DecodedDatagram decoded;
    const bool stored = kp::decodeDatagram(datagram, decoded);
    const Reference wanted = decodeByBytes(datagram);

    FUZZ_CHECK(stored == wanted.stored, "  datagram: \"" + kp::fuzz::escaped(datagram) + "\"");
    FUZZ_CHECK_TEXT(decoded.cleaned(), wanted.cleaned);
    FUZZ_CHECK(decoded.pri == wanted.pri, "  datagram: \"" + kp::fuzz::escaped(datagram) + "\"");
    FUZZ_CHECK_TEXT(decoded.priority, wanted.priority);
    FUZZ_CHECK_TEXT(decoded.message(), wanted.message);

    checkFormatting(data, size);
    return 0;
}
