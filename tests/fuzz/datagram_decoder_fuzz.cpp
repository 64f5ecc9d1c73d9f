// The datagram decoder (word-at-a-time cleaning, PRI, priority text, timestamp strip, RFC 5424
// header) against a byte-by-byte reading of the same rules, the RFC 5424 grammar read with splits, a
// regular expression and a state machine; and the address and date formatting of the receiver
// against printf.
#include "FuzzCheck.h"
#include "Severity.h"
#include "receiver/DatagramDecoder.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <regex>
#include <string>
#include <vector>

namespace {

struct Reference {
    std::string cleaned;
    std::optional<std::uint32_t> pri;
    std::string priority;
    std::string message;
    bool stored = false;
    bool rfc5424 = false;
};

// Printable ASCII kept, a line feed as a space, every other byte dropped.
std::string cleanByBytes(std::string_view text) {
    std::string out;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\n') {
            out += ' ';
        } else if (c >= 0x20 && c <= 0x7E) {
            out += static_cast<char>(c);
        }
    }
    return out;
}

// No PRI, PRI 0 (or negative as a signed number), or no facility name: "Unknown".
std::string priorityByPrintf(std::optional<std::uint32_t> pri) {
    if (pri && static_cast<std::int32_t>(*pri) > 0 && *pri / 8 < kp::kFacilityNames.size()) {
        char text[256];
        std::snprintf(text, sizeof text, "%s.%s", std::string(kp::kFacilityNames[*pri / 8]).c_str(),
                      std::string(kp::kSeverityNames[*pri % 8]).c_str());
        return text;
    }
    return "Unknown";
}

bool isPrintUsAscii(const std::string& s) {
    for (const char c : s) {
        if (c < 0x21 || c > 0x7E) {
            return false;
        }
    }
    return true;
}

// The structured data at the start of `rest`, read by a state machine over its characters: its
// length, or nothing when it is neither "-" nor a run of well-formed elements.
std::optional<std::size_t> structuredDataLength(const std::string& rest) {
    if (rest.rfind('-', 0) == 0) {
        return 1;
    }
    enum class State { Between, Id, BeforeName, Name, Quote, Value, Escape, AfterValue };
    State state = State::Between;
    std::size_t nameLength = 0;
    const auto nameChar = [](char c) { return c >= 0x21 && c <= 0x7E && c != '=' && c != ']' && c != '"'; };
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        switch (state) {
        case State::Between:
            if (c != '[') {
                return i == 0 ? std::nullopt : std::optional<std::size_t>(i);
            }
            state = State::Id;
            nameLength = 0;
            break;
        case State::Id:
        case State::Name:
            if (nameChar(c) && nameLength < 32) {
                ++nameLength;
            } else if (nameLength == 0) {
                return std::nullopt;
            } else if (state == State::Id && c == ' ') {
                state = State::BeforeName;
            } else if (state == State::Id && c == ']') {
                state = State::Between;
            } else if (state == State::Name && c == '=') {
                state = State::Quote;
            } else {
                return std::nullopt;
            }
            break;
        case State::BeforeName:
            if (!nameChar(c)) {
                return std::nullopt;
            }
            state = State::Name;
            nameLength = 1;
            break;
        case State::Quote:
            if (c != '"') {
                return std::nullopt;
            }
            state = State::Value;
            break;
        case State::Value:
            if (c == ']') {
                return std::nullopt; // must be escaped
            }
            state = c == '\\' ? State::Escape : c == '"' ? State::AfterValue : State::Value;
            break;
        case State::Escape:
            state = State::Value;
            break;
        case State::AfterValue:
            if (c == ' ') {
                state = State::BeforeName;
            } else if (c == ']') {
                state = State::Between;
            } else {
                return std::nullopt;
            }
            break;
        }
    }
    return state == State::Between && !rest.empty() ? std::optional<std::size_t>(rest.size()) : std::nullopt;
}

// A datagram "<PRI>1 TIMESTAMP HOSTNAME APP-NAME PROCID MSGID SD [SP MSG]" as the stored text
// "HOSTNAME APP-NAME[PROCID]: MSGID SD MSG" (NILVALUEs and a BOM left out, no tag without an
// APP-NAME); nothing when the datagram is not one.
std::optional<std::string> rfc5424BySplitting(const std::string& d, std::uint32_t& pri) {
    const std::size_t gt = d.find('>');
    if (d.empty() || d[0] != '<' || gt == std::string::npos || gt < 2 || gt > 4 ||
        d.find_first_not_of("0123456789", 1) != gt || d.compare(gt + 1, 2, "1 ") != 0) {
        return std::nullopt;
    }
    pri = static_cast<std::uint32_t>(std::stoul(d.substr(1, gt - 1)));
    std::string rest = d.substr(gt + 3);
    std::vector<std::string> fields; // TIMESTAMP HOSTNAME APP-NAME PROCID MSGID
    for (const std::size_t limit : std::initializer_list<std::size_t>{255, 255, 48, 128, 32}) {
        const std::size_t space = rest.find(' ');
        if (space == std::string::npos) {
            return std::nullopt;
        }
        fields.push_back(rest.substr(0, space));
        rest.erase(0, space + 1);
        if (fields.back().empty() || fields.back().size() > limit || !isPrintUsAscii(fields.back())) {
            return std::nullopt;
        }
    }
    static const std::regex timestamp(
        R"(-|\d{4}-(0[1-9]|1[0-2])-(0[1-9]|[12]\d|3[01])T([01]\d|2[0-3]):[0-5]\d:)"
        R"([0-5]\d(\.\d{1,6})?(Z|[+-]([01]\d|2[0-3]):[0-5]\d))");
    if (!std::regex_match(fields[0], timestamp)) {
        return std::nullopt;
    }
    const auto sdLength = structuredDataLength(rest);
    if (!sdLength) {
        return std::nullopt;
    }
    const std::string sd = rest.substr(0, *sdLength) == "-" ? "" : rest.substr(0, *sdLength);
    rest.erase(0, *sdLength);
    if (!rest.empty() && rest[0] != ' ') {
        return std::nullopt;
    }
    std::string message = rest.empty() ? "" : rest.substr(1);
    if (message.rfind("\xEF\xBB\xBF", 0) == 0) {
        message.erase(0, 3);
    }
    const auto nil = [](const std::string& s) { return s == "-" ? std::string() : s; };
    std::string tag;
    if (!nil(fields[2]).empty()) {
        tag = fields[2] + (nil(fields[3]).empty() ? "" : "[" + fields[3] + "]") + ":";
    }
    std::string text;
    for (const std::string& part :
         {nil(fields[1]), tag, nil(fields[4]), cleanByBytes(sd), cleanByBytes(message)}) {
        if (!part.empty()) {
            text += text.empty() ? part : " " + part;
        }
    }
    return text;
}

Reference decodeByBytes(std::string_view datagram) {
    Reference r;
    const std::size_t size = std::min<std::size_t>(datagram.size(), 1024);
    std::uint32_t rfc5424Pri = 0;
    if (auto text = rfc5424BySplitting(std::string(datagram.substr(0, size)), rfc5424Pri)) {
        r.rfc5424 = true;
        r.pri = rfc5424Pri;
        r.priority = priorityByPrintf(r.pri);
        r.cleaned = *text;
        r.message = *text;
        r.stored = !text->empty();
        return r;
    }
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
    r.priority = priorityByPrintf(r.pri);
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
    FUZZ_CHECK(decoded.rfc5424 == wanted.rfc5424, "  datagram: \"" + kp::fuzz::escaped(datagram) + "\"");
    FUZZ_CHECK_TEXT(decoded.cleaned(), wanted.cleaned);
    FUZZ_CHECK(decoded.pri == wanted.pri, "  datagram: \"" + kp::fuzz::escaped(datagram) + "\"");
    FUZZ_CHECK_TEXT(decoded.priority, wanted.priority);
    FUZZ_CHECK_TEXT(decoded.message(), wanted.message);

    checkFormatting(data, size);
    return 0;
}
