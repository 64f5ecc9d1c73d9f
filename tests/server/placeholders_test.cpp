/*
 * Tests substitutePlaceholders, which replaces $date, $priority, $host and $message in a text with
 * the values from PlaceholderValues. A table covers the plain cases, including that capitals and
 * longer words are treated as shown. Two more tests show that the words are replaced in passes,
 * each working on the result of the pass before, and that the date callback runs once, and only
 * when $date appears.
 */
#include "CaseName.h"
#include "actions/Placeholders.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

struct SubstitutionCase {
    const char* name;
    std::string_view text;
    std::string_view result;
};

void PrintTo(const SubstitutionCase& c, std::ostream* os) {
    *os << c.name;
}

class SubstituteTest : public ::testing::TestWithParam<SubstitutionCase> {};

TEST_P(SubstituteTest, ReplacesTheFourWordsInOrder) {
    // Values are given in the order host, date callback, priority, message, as the "All" case
    // shows.
    const PlaceholderValues values{"gw.example", [] { return std::string_view("14.11.23 10:00"); },
                                   "Local7.Debug", "link down"};
    EXPECT_EQ(substitutePlaceholders(GetParam().text, values), GetParam().result);
}

INSTANTIATE_TEST_SUITE_P(
    Table, SubstituteTest,
    ::testing::Values(SubstitutionCase{"None", "no words here, $ alone", "no words here, $ alone"},
                      SubstitutionCase{"All", "$date $priority $host: $message",
                                       "14.11.23 10:00 Local7.Debug gw.example: link down"},
                      SubstitutionCase{"Twice", "$message/$message", "link down/link down"},
                      SubstitutionCase{"CapitalsUntouched", "$HOST $Message $DATE", "$HOST $Message $DATE"},
                      SubstitutionCase{"Adjacent", "$host$host", "gw.examplegw.example"},
                      SubstitutionCase{"LongerWordKeepsItsTail", "$hostname $messages",
                                       "gw.examplename link downs"},
                      SubstitutionCase{"Empty", "", ""}),
    test::NameOf{});

TEST(Substitute, EachPassWorksOnTheResultOfTheOneBefore) {
    // A host that spells a later placeholder gets it replaced; a message spelling an earlier one does not.
    const PlaceholderValues values{"$priority", [] { return std::string_view("D"); }, "P", "$host $date"};
    // The host pass turns "$host" into "$priority", which the later priority pass turns into "P".
    // The message arrives after the host and date passes, so its "$host $date" stays as it is.
    EXPECT_EQ(substitutePlaceholders("$host|$message", values), "P|$host $date");
}

TEST(Substitute, DateIsAskedForOnlyWhenUsed) {
    int asked = 0;
    const PlaceholderValues values{"h", [&] { return ++asked, std::string_view("D"); }, "p", "m"};
    EXPECT_EQ(substitutePlaceholders("$host $message", values), "h m");
    EXPECT_EQ(asked, 0);
    // Two uses of $date call the callback once, so the first result is reused.
    EXPECT_EQ(substitutePlaceholders("$date and $date", values), "D and D");
    EXPECT_EQ(asked, 1);
}

} // namespace
} // namespace kp
