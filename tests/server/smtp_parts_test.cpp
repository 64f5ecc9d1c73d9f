/*
 * Tests five SMTP helpers in isolation, each from a table of inputs and expected results: Base64
 * encoding, whether a reply advertises a keyword, reading the security setting, choosing a
 * transfer encoding, and finding the final line of a reply. Each test loops over its table and
 * streams the input into the failure message, so a failing row names itself. No state is shared
 * between the tests.
 */
#include "mail/Base64.h"
#include "mail/SmtpDelivery.h"
#include "mail/SmtpReplyReader.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

TEST(Base64, EncodesTheStandardVectorsOnOneLine) {
    // The vectors cover every padding case: one byte gives two "=", two bytes give one, three give
    // none. The last input is built with an explicit length of 3 so its trailing NUL byte is kept
    // rather than ending the string.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string_view("\xff\xfe\0", 3), "//4A"},
    };
    for (const auto& [bytes, text] : cases) {
        EXPECT_EQ(Base64::encode(bytes), text) << bytes;
    }
    // 200 bytes encode to 268 characters; the check is that no line break is put into the output,
    // however long it is.
    const std::string longer = Base64::encode(std::string(200, 'x'));
    EXPECT_EQ(longer.find_first_of("\r\n"), std::string::npos);
}

// One row of the keyword table: the raw reply text, the keyword sought, and whether it must count
// as advertised.
struct KeywordCase {
    std::string_view reply;
    std::string_view keyword;
    bool advertised;
};

TEST(KeywordTest, FollowsTheAdvertisingRules) {
    // The rows require a whole-word match, ignoring letter case, that never sits at offset 0. The
    // word must be followed by a blank, by "=" or by CR LF, so "AUTH=LOGIN" advertises both AUTH
    // and LOGIN, while a bare LF or the end of the text does not end a word.
    const KeywordCase cases[] = {
        {"250-peer\r\n250-STARTTLS\r\n250 OK\r\n", "STARTTLS", true},
        {"250-peer\r\n250 AUTH LOGIN PLAIN\r\n", "AUTH", true},
        {"250-peer\r\n250 AUTH LOGIN PLAIN\r\n", "LOGIN", true},
        {"250-peer\r\n250 AUTH LOGIN PLAIN\r\n", "PLAIN", true},
        {"250-peer\r\n250-AUTH=LOGIN\r\n", "AUTH", true},
        {"250-peer\r\n250-AUTH=LOGIN\r\n", "LOGIN", true},
        {"250-peer\r\n250 auth login\r\n", "LOGIN", true},    // any letter case
        {"STARTTLS\r\n", "STARTTLS", false},                  // never at the very start
        {"250-peer\r\n250 XSTARTTLS\r\n", "STARTTLS", false}, // inside a longer word
        {"250-peer\r\n250 STARTTLSX\r\n", "STARTTLS", false}, // prefix of a longer word
        {"250-peer\r\n250 AUTH CRAM-MD5\r\n", "LOGIN", false},
        {"250 STARTTLS", "STARTTLS", false},   // nothing after it
        {"250 STARTTLS\n", "STARTTLS", false}, // a bare LF does not end it
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SmtpDelivery::IsKeywordSuppported(c.reply, c.keyword), c.advertised)
            << c.reply << " / " << c.keyword;
    }
}

TEST(SecuritySetting, IsReadWithoutRegardToCaseOrSurroundingBlanks) {
    // "SSL" or "TLS" in any letter case, after blanks are trimmed, means TLS; empty, blank-only or
    // "None" means no TLS; anything else, even with an inner blank or a longer word, gives nullopt
    // as an unrecognised setting.
    const std::pair<std::string_view, std::optional<bool>> cases[] = {
        {"SSL", true},
        {"ssl", true},
        {" SSL ", true},
        {"\tTls\r\n", true},
        {"", false},
        {"   ", false},
        {"None", false},
        {" none", false},
        {"S SL", std::nullopt},
        {"STARTTLS", std::nullopt},
        {"plain", std::nullopt},
        {"SSLv3", std::nullopt},
    };
    for (const auto& [value, tls] : cases) {
        EXPECT_EQ(SmtpDelivery::wantsTls(value), tls) << "\"" << value << "\"";
    }
}

TEST(TransferEncoding, FitsTheBodyAndWhatTheServerOffers) {
    using Encoding = SmtpDelivery::TransferEncoding;
    // 999 characters is one more than the 998 that an SMTP line may hold before its CR LF.
    const std::string longLine(999, 'x');
    // Pure ASCII with short lines stays 7bit whether or not 8BITMIME is offered. Non-ASCII bytes
    // give 8bit only when it is offered and quoted-printable otherwise. A line over 998 characters
    // or a NUL byte forces quoted-printable even with 8BITMIME. Exactly 998 characters on each
    // side of a CR LF is still 7bit.
    const struct {
        std::string body;
        bool eightBitMime;
        Encoding encoding;
    } cases[] = {
        {"plain ascii\r\n", false, Encoding::SevenBit},
        {"plain ascii\r\n", true, Encoding::SevenBit},
        {"caf\u00e9", true, Encoding::EightBit},
        {"caf\u00e9", false, Encoding::QuotedPrintable},
        {std::string(998, 'x') + "\r\n" + std::string(998, 'x'), false, Encoding::SevenBit},
        {longLine, true, Encoding::QuotedPrintable}, // too long for any SMTP line
        {"caf\u00e9\r\n" + longLine, true, Encoding::QuotedPrintable},
        {std::string("nul\0byte", 8), true, Encoding::QuotedPrintable},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SmtpDelivery::transferEncoding(c.body, c.eightBitMime), c.encoding) << c.body.substr(0, 20);
    }
}

// One reply-reading row: the buffered text and the code of its final line, or nullopt while no
// complete final line is present.
struct FinalLineCase {
    std::string_view text;
    std::optional<int> code;
};

TEST(ReplyReading, FindsTheFinalLineOfAReply) {
    // A final line is three digits followed by a blank or directly by CR LF, and it must end in CR
    // LF. A "-" after the digits marks a continuation line, and a leading line that is not a
    // reply, such as "banner", is passed over.
    const FinalLineCase cases[] = {
        {"220 ready\r\n", 220},
        {"250\r\n", 250}, // just the digits
        {"250-a\r\n250-b\r\n250 c\r\n", 250},
        {"250-a\r\n251 c\r\n", 251},          // the final line gives the code
        {"250-a\r\n250-b\r\n", std::nullopt}, // the reply goes on
        {"250 ready", std::nullopt},          // its CR LF has not arrived
        {"25\r\n", std::nullopt},             // too short
        {"2x0 nope\r\n", std::nullopt},
        {"250xok\r\n", std::nullopt},
        {"banner\r\n354 go\r\n", 354},
    };
    for (const auto& c : cases) {
        const auto found = SmtpReplyReader::findFinalLine(c.text);
        // Only the code is compared, so a missing result and a wrong code both show up as a
        // mismatch between optionals.
        EXPECT_EQ(found ? std::optional<int>(found->code) : std::nullopt, c.code) << c.text;
        if (found) {
            // end is the offset just past the final CR LF; in every row the reply fills the whole
            // text, so it must equal the text's length.
            EXPECT_EQ(found->end, c.text.size()) << c.text;
        }
    }
}

} // namespace
} // namespace kp
