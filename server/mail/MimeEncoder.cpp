#include "mail/MimeEncoder.h"

#include "mail/Base64.h"

#include <algorithm>

namespace kp {
namespace {

constexpr std::string_view kWordStart = "=?UTF-8?B?";
constexpr std::string_view kWordEnd = "?=";

bool isContinuationByte(char c) {
    return (static_cast<unsigned char>(c) & 0xC0) == 0x80;
}

// True when a line break starts at `at`: LF, or CR LF.
bool lineBreakAt(std::string_view text, std::size_t at) {
    return at < text.size() &&
           (text[at] == '\n' || (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n'));
}

} // namespace

std::string MimeEncoder::quotedPrintable(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    // Room for the text of a line; the last column is kept for the "=" of a soft break.
    static constexpr std::size_t kRoom = kMaxQuotedLine - 1;
    std::string out;
    out.reserve(text.size() + text.size() / 8 + 16);
    std::size_t lineLength = 0;
    auto put = [&](std::string_view piece) {
        if (lineLength + piece.size() > kRoom) {
            out += "=\r\n";
            lineLength = 0;
        }
        out += piece;
        lineLength += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (lineBreakAt(text, i)) {
            i += c == '\r' ? 1 : 0;
            out += "\r\n";
            lineLength = 0;
            continue;
        }
        const auto u = static_cast<unsigned char>(c);
        const bool blank = c == ' ' || c == '\t';
        const bool trailing = blank && (i + 1 == text.size() || lineBreakAt(text, i + 1));
        if ((u >= 33 && u <= 126 && c != '=') || (blank && !trailing)) {
            put(std::string_view(&text[i], 1));
        } else {
            const char encoded[3] = {'=', kHex[u >> 4], kHex[u & 0x0F]};
            put(std::string_view(encoded, 3));
        }
    }
    return out;
}

bool MimeEncoder::needsEncodedWords(std::string_view value) {
    return value.find("=?") != std::string_view::npos || std::any_of(value.begin(), value.end(), [](char c) {
               return static_cast<unsigned char>(c) >= 0x80;
           });
}

std::string MimeEncoder::encodedWords(std::string_view value, std::size_t used) {
    static constexpr std::size_t kOverhead = kWordStart.size() + kWordEnd.size();
    // The bytes one word may carry: Base64 takes 4 characters for every 3 bytes.
    auto bytesFor = [](std::size_t lineUsed) {
        const std::size_t room =
            kMaxEncodedLine > lineUsed + kOverhead ? kMaxEncodedLine - lineUsed - kOverhead : 0;
        return std::min(room, kMaxEncodedWord - kOverhead) / 4 * 3;
    };
    std::string out;
    std::size_t from = 0;
    std::size_t lineUsed = used;
    while (from < value.size()) {
        // A header name too long to leave room on its line still gets one word of at least 3 bytes.
        const std::size_t limit = std::max<std::size_t>(bytesFor(lineUsed), 3);
        std::size_t end = std::min(value.size(), from + limit);
        // Never cut a UTF-8 sequence: step back to the start of the one the cut falls into.
        std::size_t cut = end;
        while (cut < value.size() && cut > from && isContinuationByte(value[cut])) {
            --cut;
        }
        if (cut > from) {
            end = cut;
        }
        if (!out.empty()) {
            out += "\r\n ";
        }
        out += kWordStart;
        out += Base64::encode(value.substr(from, end - from));
        out += kWordEnd;
        from = end;
        lineUsed = 1;
    }
    return out;
}

} // namespace kp
