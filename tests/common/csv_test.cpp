/*
 * Checks appendCsvField against a table of fields. Each case appends one field after "before," and
 * compares the whole output, so the field must be added without touching what the string already
 * held. Quotes appear only for a comma, a double quote, CR or LF, with inner quotes doubled;
 * blanks, apostrophes and semicolons stay bare.
 */
#include "CaseName.h"
#include "Csv.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

struct FieldCase {
    const char* name;
    std::string_view field;
    std::string_view written;
};

// gtest calls this to print a case, so a failure shows the case name instead of the raw struct.
void PrintTo(const FieldCase& c, std::ostream* os) {
    *os << c.name;
}

class CsvFieldTest : public ::testing::TestWithParam<FieldCase> {};

TEST_P(CsvFieldTest, QuotesOnlyWhatWouldSplitTheField) {
    std::string out = "before,";
    appendCsvField(out, GetParam().field);
    EXPECT_EQ(out, "before," + std::string(GetParam().written));
}

INSTANTIATE_TEST_SUITE_P(
    Table, CsvFieldTest,
    ::testing::Values(FieldCase{"Plain", "plain message", "plain message"}, FieldCase{"Empty", "", ""},
                      FieldCase{"BlanksAreKept", "  padded  ", "  padded  "},
                      FieldCase{"Comma", "first part, second part", "\"first part, second part\""},
                      FieldCase{"QuotesAreDoubled", "say \"hi\"", "\"say \"\"hi\"\"\""},
                      FieldCase{"OnlyAQuote", "\"", "\"\"\"\""},
                      FieldCase{"LineFeed", "two\nlines", "\"two\nlines\""},
                      FieldCase{"CarriageReturn", "a\rb", "\"a\rb\""},
                      FieldCase{"SingleQuoteAndSemicolonStayBare", "it's; fine", "it's; fine"},
                      // A date in a locale's medium style: a comma, and U+202F before the marker.
                      FieldCase{"Utf8DateWithComma", "Dec 7, 2026, 12:00:00\u202fPM",
                                "\"Dec 7, 2026, 12:00:00\u202fPM\""},
                      FieldCase{"Everything", ",\"\r\n", "\",\"\"\r\n\""}),
    test::NameOf{});

} // namespace
} // namespace kp
