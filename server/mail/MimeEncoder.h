#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kp {

// The encodings that let a mail carry UTF-8 text through SMTP: quoted-printable bodies (RFC 2045)
// and encoded-word header values (RFC 2047). Pure functions, used by SmtpDelivery.
class MimeEncoder {
public:
    // Longest line of a quoted-printable body, without its CR LF.
    static constexpr std::size_t kMaxQuotedLine = 76;
    // Longest encoded-word, and longest line of a header that holds encoded-words.
    static constexpr std::size_t kMaxEncodedWord = 75;
    static constexpr std::size_t kMaxEncodedLine = 76;

    // `text` in quoted-printable: printable ASCII other than "=" stays, every other byte becomes
    // "=XX"; a blank or tab before a line end or at the very end is encoded too. A line feed, with
    // or without a carriage return before it, is a line break (CR LF); a carriage return alone is
    // encoded. Lines longer than 76 characters are cut by soft breaks ("=" CR LF), never inside
    // an "=XX".
    static std::string quotedPrintable(std::string_view text);

    // True when a header value must be sent as encoded-words: it holds a byte outside ASCII, or
    // "=?", which a reader would take for the start of one.
    static bool needsEncodedWords(std::string_view value);

    // `value` as "=?UTF-8?B?...?=" encoded-words, each at most 75 characters and each carrying
    // whole UTF-8 sequences, joined by CR LF and a blank (folded lines of at most 76 characters).
    // `used` is how much of the first line the header name takes ("Subject: " is 9).
    static std::string encodedWords(std::string_view value, std::size_t used);
};

} // namespace kp
