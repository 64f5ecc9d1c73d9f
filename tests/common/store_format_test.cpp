/*
 * Checks the store's line format. parseStoreLine splits a line into Date, priority, host and
 * message, and storeLine joins those four fields with commas. The tests also cover forEachLineIn,
 * which feeds whole lines from a buffer; isStoreFileName, which matches day file names; and
 * dateSeconds, which reads a Date field as seconds.
 */
#include "CaseName.h"
#include "StoreFormat.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

struct LineCase {
    const char* name;
    std::string_view line;
    std::optional<EventView> event;
};

void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.name;
}

class ReadingRuleTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadingRuleTest, SplitsLikeTheStoreReadingRule) {
    EXPECT_EQ(parseStoreLine(GetParam().line), GetParam().event);
}

// Empty fields before the host are skipped. Only one comma after the host is taken, so the message
// keeps any further commas. The line ending, "\r\n" included, is dropped, and an empty message
// gives no event.
INSTANTIATE_TEST_SUITE_P(
    Table, ReadingRuleTest,
    ::testing::Values(LineCase{"FourFields", "1765000000,Local7.Debug,10.0.0.1,hello\n",
                               EventView{"1765000000", "Local7.Debug", "10.0.0.1", "hello"}},
                      LineCase{"MessageKeepsItsCommas", "1,User.Notice,h,a, b,c\n",
                               EventView{"1", "User.Notice", "h", "a, b,c"}},
                      LineCase{"EmptyMessageIsNoEvent", "1,User.Notice,h,\n", std::nullopt},
                      LineCase{"MissingFields", "1,User.Notice\n", std::nullopt},
                      LineCase{"RunsOfDelimitersCountAsOne", ",,1,,P,H,msg\r\n",
                               EventView{"1", "P", "H", "msg"}},
                      LineCase{"MessageKeepsLeadingCommas", "1,P,H,,msg", EventView{"1", "P", "H", ",msg"}},
                      LineCase{"Empty", "", std::nullopt}),
    test::NameOf{});

TEST(StoreLine, WritesFourFieldsUnquoted) {
    EXPECT_EQ(storeLine({"1765000000", "Local7.Debug", "host", "a,b"}), "1765000000,Local7.Debug,host,a,b\n");
}

// The first message is 5000 bytes, so this checks that it comes back whole and that the second
// line still follows it.
TEST(StoreLine, LongLinesAreReadWhole) {
    std::string message(5000, 'x');
    std::string content =
        storeLine({"1", "User.Notice", "h", message}) + storeLine({"2", "User.Notice", "h", "y"});
    std::vector<EventRecord> seen;
    forEachLineIn(content, [&](std::string_view line) {
        if (auto v = parseStoreLine(line)) {
            seen.push_back(v->toRecord());
        }
    });
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].Message, message);
}

// Only a lowercase ".log" ending counts. What comes before it is not checked.
TEST(StoreFileName, ExtensionIsExactlyLog) {
    EXPECT_TRUE(isStoreFileName("2026-12-07.log"));
    EXPECT_TRUE(isStoreFileName("anything.else.log"));
    EXPECT_FALSE(isStoreFileName("2026-12-07.LOG"));
    EXPECT_FALSE(isStoreFileName("2026-12-07.log.tmp"));
    EXPECT_FALSE(isStoreFileName("Kestrelpoint.ini"));
}

// Digits are read from the start up to the first other character, so "12abc" gives 12. With no
// leading digit the result is 0.
TEST(DateSeconds, ReadsTheLeadingNumberOrZero) {
    EXPECT_EQ(dateSeconds("1765000000"), 1765000000.0);
    EXPECT_EQ(dateSeconds("12abc"), 12.0);
    EXPECT_EQ(dateSeconds("abc"), 0.0);
    EXPECT_EQ(dateSeconds(""), 0.0);
}

TEST(DateSeconds, ReadsWordsThatSpellInfinityOrNanAsZero) {
    // Else a Date such as "Informational" would be infinitely old and "nana" never old enough.
    for (const std::string_view date :
         {"Informational", "inf", "-Infinity", "nan", "NaN(1)", "nana", "1e400"}) {
        EXPECT_EQ(dateSeconds(date), 0.0) << date;
    }
}

} // namespace
} // namespace kp
