/*
 * Checks MimeEncoder's quoted-printable body encoder and its encoded-word header encoder, both
 * against fixed expectations and by decoding the output back. For quoted-printable, a table pins
 * the exact output for each rule. A seeded random round trip checks that decoding gives back the
 * input with its line breaks made CR LF, on lines no longer than kMaxQuotedLine that hold only
 * printable ASCII or tab and never end in a blank. For encoded words, the test splits a folded
 * Subject header into its words, base64-decodes each one with OpenSSL, and checks each word's
 * length, that it holds only whole UTF-8 sequences, and that the pieces join to the original text.
 */
#include "CaseName.h"
#include "mail/MimeEncoder.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <random>

namespace kp {
namespace {

struct QuotedCase {
    const char* name;
    std::string text;
    std::string encoded;
};

void PrintTo(const QuotedCase& c, std::ostream* os) {
    *os << c.name;
}

class QuotedPrintableTest : public ::testing::TestWithParam<QuotedCase> {};

TEST_P(QuotedPrintableTest, EncodesByTheRules) {
    EXPECT_EQ(MimeEncoder::quotedPrintable(GetParam().text), GetParam().encoded);
}

// Seventy-five characters is the longest run the table shows fitting on one line; one more forces
// a soft break ending in "=".
const std::string k75(75, 'x');

// In AnEncodedByteIsNeverCut, 74 characters plus the three-character =C3 would make 77, so the
// soft break comes before the triplet and both triplets move to the next line together. After a
// soft break, a blank stays literal unless it ends the text.
INSTANTIATE_TEST_SUITE_P(
    Table, QuotedPrintableTest,
    ::testing::Values(QuotedCase{"Empty", "", ""},
                      QuotedCase{"PrintableAsciiStays", "Host: db1 (a.b) ~!", "Host: db1 (a.b) ~!"},
                      QuotedCase{"EqualsSign", "a=b", "a=3Db"},
                      QuotedCase{"NarrowNoBreakSpace", "12:00:00\u202fPM", "12:00:00=E2=80=AFPM"},
                      QuotedCase{"TwoByteLetters", "caf\u00e9 L\u00fcfter", "caf=C3=A9 L=C3=BCfter"},
                      QuotedCase{"CrLfIsALineBreak", "one\r\ntwo\r\n", "one\r\ntwo\r\n"},
                      QuotedCase{"BareLfIsALineBreak", "one\ntwo", "one\r\ntwo"},
                      QuotedCase{"BareCrIsEncoded", "one\rtwo", "one=0Dtwo"},
                      QuotedCase{"BlankBeforeALineBreakIsEncoded", "a \r\nb\t\nc", "a=20\r\nb=09\r\nc"},
                      QuotedCase{"BlankAtTheEndIsEncoded", "end ", "end=20"},
                      QuotedCase{"BlanksInsideStay", "a  \tb", "a  \tb"},
                      QuotedCase{"ControlBytes", std::string("\0\x1b\x7f", 3), "=00=1B=7F"},
                      QuotedCase{"SeventyFiveFitOnALine", k75, k75},
                      QuotedCase{"TheSeventySixthGoesOnASoftBrokenLine", k75 + "y", k75 + "=\r\ny"},
                      QuotedCase{"AnEncodedByteIsNeverCut", std::string(74, 'x') + "\u00e9",
                                 std::string(74, 'x') + "=\r\n=C3=A9"},
                      QuotedCase{"BlankAfterASoftBreakStays", k75 + " y", k75 + "=\r\n y"},
                      QuotedCase{"BlankAtTheEndAfterASoftBreak", k75 + " ", k75 + "=\r\n=20"},
                      QuotedCase{"LineBreakResetsTheLength", k75 + "\r\n" + k75, k75 + "\r\n" + k75}),
    test::NameOf{});

// A minimal decoder for the encoder's own output: "=" followed by CR LF is a soft break and is
// dropped, and any other "=" must be followed by two uppercase hex digits. For example, "a=3Db"
// gives 3*16+13 = 61 for the middle byte, which is the "=" of "a=b".
std::string decodeQuotedPrintable(std::string_view encoded) {
    auto hex = [](char c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
    std::string out;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '=') {
            out += encoded[i];
        } else if (encoded.substr(i + 1, 2) == "\r\n") {
            i += 2;
        } else {
            // Reads i+1 and i+2 without a bounds check, so it relies on the input being encoder
            // output.
            out += static_cast<char>(hex(encoded[i + 1]) * 16 + hex(encoded[i + 2]));
            i += 2;
        }
    }
    return out;
}

// Line breaks as they travel: every LF ends a line with CR LF.
std::string canonicalLineBreaks(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Only a bare LF gets a CR in front of it; a bare CR is left as it is, and the encoder's
        // =0D decodes back to that same CR.
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

TEST(QuotedPrintable, AnyTextComesBackAfterDecodingInShortPlainLines) {
    // Each byte touches a rule from the table: blanks, both halves of a line break, "=", a leading
    // ".", the two bytes of "é", NUL and DEL.
    static constexpr char kAlphabet[] = {' ', '\t', '\r',   '\n',   '=',  'a',
                                         'Z', '.',  '\xc3', '\xa9', '\0', '\x7f'};
    // A fixed seed makes any failing text reproducible; the failing text is printed with each
    // assertion.
    std::mt19937 random(20240305);
    std::uniform_int_distribution<std::size_t> pick(0, sizeof kAlphabet - 1);
    // Lengths up to 300 reach several soft breaks per line.
    std::uniform_int_distribution<std::size_t> length(0, 300);
    for (int round = 0; round < 2000; ++round) {
        std::string text(length(random), ' ');
        std::generate(text.begin(), text.end(), [&] { return kAlphabet[pick(random)]; });
        const std::string encoded = MimeEncoder::quotedPrintable(text);

        ASSERT_EQ(decodeQuotedPrintable(encoded), canonicalLineBreaks(text)) << testing::PrintToString(text);
        std::size_t from = 0;
        // Uses <= so the text after a final CR LF, possibly empty, is checked too; from = end + 2
        // goes past the size after the last line, which ends the loop.
        while (from <= encoded.size()) {
            std::size_t end = encoded.find("\r\n", from);
            end = end == std::string::npos ? encoded.size() : end;
            const std::string_view line(encoded.data() + from, end - from);
            ASSERT_LE(line.size(), MimeEncoder::kMaxQuotedLine) << testing::PrintToString(text);
            ASSERT_FALSE(line.ends_with(' ') || line.ends_with('\t')) << testing::PrintToString(text);
            ASSERT_TRUE(std::all_of(line.begin(), line.end(), [](char c) {
                // Bare CR or LF bytes would fail this check, since lines are split only at CR LF
                // pairs.
                return (c >= 0x20 && c < 0x7f) || c == '\t';
            })) << testing::PrintToString(text);
            from = end + 2;
        }
    }
}

TEST(EncodedWords, AreNeededForBytesOutsideAsciiAndForWhatLooksLikeOne) {
    EXPECT_FALSE(MimeEncoder::needsEncodedWords(""));
    EXPECT_FALSE(MimeEncoder::needsEncodedWords("db1: disk full = 100%?"));
    EXPECT_TRUE(MimeEncoder::needsEncodedWords("St\u00f6rung"));
    // Plain ASCII that looks like an encoded word is also encoded.
    EXPECT_TRUE(MimeEncoder::needsEncodedWords("=?UTF-8?B?eA==?="));
    // Uses the same 9 that the parameterised test pairs with the nine-character "Subject: "
    // prefix.
    EXPECT_EQ(MimeEncoder::encodedWords("St\u00f6rung", 9), "=?UTF-8?B?U3TDtnJ1bmc=?=");
}

// EVP_DecodeBlock turns each 4 characters into 3 bytes and counts padding as zero bytes, so each
// "=" is subtracted afterwards: a group ending in "==" yields 3 bytes, of which 1 is kept.
std::string decodeBase64(std::string_view text) {
    std::string out(text.size() / 4 * 3, '\0');
    const int n =
        EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                        reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    // A negative return from EVP_DecodeBlock is treated as zero bytes decoded.
    out.resize(static_cast<std::size_t>(std::max(n, 0)) -
               static_cast<std::size_t>(std::count(text.begin(), text.end(), '=')));
    return out;
}

// True when `bytes` is a run of whole UTF-8 sequences.
bool wholeSequences(std::string_view bytes) {
    for (std::size_t i = 0; i < bytes.size();) {
        const auto lead = static_cast<unsigned char>(bytes[i]);
        // The sequence length comes from the lead byte alone: 0xE2 gives 3, and a continuation
        // byte (0x80 to 0xBF) in lead position gives 0 and fails. A word that ends partway through
        // a sequence fails the size check.
        const std::size_t length = lead < 0x80    ? 1
                                   : lead >= 0xF0 ? 4
                                   : lead >= 0xE0 ? 3
                                   : lead >= 0xC0 ? 2
                                                  : 0;
        if (length == 0 || i + length > bytes.size()) {
            return false;
        }
        i += length;
    }
    return true;
}

struct WordsCase {
    const char* name;
    std::string text;
};

void PrintTo(const WordsCase& c, std::ostream* os) {
    *os << c.name;
}

class EncodedWordsTest : public ::testing::TestWithParam<WordsCase> {};

TEST_P(EncodedWordsTest, ShortWordsOfWholeCharactersOnShortLines) {
    const std::string& value = GetParam().text;
    const std::string header = "Subject: " + MimeEncoder::encodedWords(value, 9);
    std::string decoded;
    std::size_t from = 0;
    bool first = true;
    // Splits the folded header at CR LF: the first line must start with "Subject: " and each
    // continuation line with a single space.
    while (from < header.size()) {
        std::size_t end = header.find("\r\n", from);
        end = end == std::string::npos ? header.size() : end;
        const std::string_view line(header.data() + from, end - from);
        EXPECT_LE(line.size(), MimeEncoder::kMaxEncodedLine) << line;
        const std::string_view prefix = first ? "Subject: " : " ";
        ASSERT_TRUE(line.starts_with(prefix)) << line;
        const std::string_view word = line.substr(prefix.size());
        EXPECT_LE(word.size(), MimeEncoder::kMaxEncodedWord) << word;
        ASSERT_TRUE(word.starts_with("=?UTF-8?B?") && word.ends_with("?=")) << word;
        // Removes the 10-character "=?UTF-8?B?" and the 2-character "?=" to leave only the base64
        // text.
        const std::string bytes = decodeBase64(word.substr(10, word.size() - 12));
        // A character split across two words would fail here even if the joined bytes were right.
        EXPECT_TRUE(wholeSequences(bytes)) << word;
        decoded += bytes;
        from = end + 2;
        first = false;
    }
    EXPECT_EQ(decoded, value);
}

std::string repeated(std::string_view piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) {
        out += piece;
    }
    return out;
}

// 60 "é" make 120 bytes and 50 "€" make 150, each more than one word holds; MixedAtAWordsEnd puts
// 2-, 3- and 4-byte characters after 42 ASCII bytes, where a word boundary may fall.
INSTANTIATE_TEST_SUITE_P(Values, EncodedWordsTest,
                         ::testing::Values(WordsCase{"OneWord", "St\u00f6rung"},
                                           WordsCase{"TwoByteCharacters", repeated("\u00e9", 60)},
                                           WordsCase{"ThreeByteCharacters", repeated("\u20ac", 50)},
                                           WordsCase{"FourByteCharactersAndSpaces",
                                                     repeated("disk \U0001F600 full ", 12)},
                                           WordsCase{"MixedAtAWordsEnd", "db1: " + repeated("x", 37) +
                                                                             "\u00e9\u202f\U0001F600 end"}),
                         test::NameOf{});

} // namespace
} // namespace kp
