/*
 * Tests the event filter: strict dotted IPv4 parsing, IPv6 text parsed into 16 bytes, host ranges
 * that run from the stored IP to the end of its prefix, pattern matching of facility, severity and
 * message, the include/exclude decision, and masks read from a settings document as number or
 * text. Each table test passes one case through one function and compares the result with its
 * expected value. PrintTo gives each case a readable name in failures. A last test counts
 * allocations to show that deciding allocates nothing.
 */
#include "EventFilter.h"

#include "AllocationCounter.h"
#include "CaseName.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kp {
namespace {

// One dotted-quad text and the value netAddr must return; nullopt marks text it must reject.
struct AddressCase {
    std::string_view text;
    std::optional<std::uint32_t> address;
};

void PrintTo(const AddressCase& c, std::ostream* os) {
    *os << '"' << c.text << '"';
}

class NetAddrTest : public ::testing::TestWithParam<AddressCase> {};

TEST_P(NetAddrTest, ReadsStrictDottedDecimalFirstOctetMostSignificant) {
    EXPECT_EQ(netAddr(GetParam().text), GetParam().address);
}

INSTANTIATE_TEST_SUITE_P(
    Table, NetAddrTest,
    ::testing::Values(AddressCase{"192.168.1.2", 0xC0A80102u}, AddressCase{"0.0.0.0", 0u},
                      AddressCase{"255.255.255.255", 0xFFFFFFFFu}, AddressCase{"10.0.0.010", 0x0A00000Au},
                      AddressCase{"256.1.1.1", std::nullopt}, AddressCase{"1.2.3", std::nullopt},
                      AddressCase{"1.2.3.4.5", std::nullopt}, AddressCase{"1.2.3.4 ", std::nullopt},
                      AddressCase{"1..3.4", std::nullopt}, AddressCase{"host.example", std::nullopt},
                      AddressCase{"1.2.3.0004", std::nullopt}, AddressCase{"", std::nullopt}),
    test::NameOf{});

// A sender address, a stored range given as IP and mask text, and whether the sender falls in that
// range.
struct HostCase {
    std::string_view sender;
    std::string_view ip;
    std::string_view mask;
    bool included;
};

void PrintTo(const HostCase& c, std::ostream* os) {
    *os << c.sender << " in " << c.ip << "/" << c.mask;
}

class HostRangeTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(HostRangeTest, CoversFromTheStoredIpToItsPrefixEnd) {
    const auto& c = GetParam();
    EXPECT_EQ(isHostInclude(c.sender, c.ip, c.mask), c.included);
}

INSTANTIATE_TEST_SUITE_P(
    Table, HostRangeTest,
    ::testing::Values(
        // a /24 range
        HostCase{"192.168.1.0", "192.168.1.0", "24", true},
        HostCase{"192.168.1.255", "192.168.1.0", "24", true},
        HostCase{"192.168.2.1", "192.168.1.0", "24", false},
        HostCase{"192.168.0.255", "192.168.1.0", "24", false},
        // the low end is the IP as stored, not masked
        HostCase{"192.168.1.76", "192.168.1.77", "24", false},
        HostCase{"192.168.1.77", "192.168.1.77", "24", true},
        HostCase{"192.168.1.255", "192.168.1.77", "24", true},
        // /32 and above: exactly one address
        HostCase{"10.1.2.3", "10.1.2.3", "32", true}, HostCase{"10.1.2.4", "10.1.2.3", "32", false},
        HostCase{"10.1.2.3", "10.1.2.3", "40", true}, HostCase{"10.1.2.4", "10.1.2.3", "40", false},
        HostCase{"10.1.2.4", "10.1.2.3", "-1", false},
        // empty or non-numeric mask is 0: every address from the IP upwards
        HostCase{"255.255.255.255", "10.0.0.0", "", true}, HostCase{"9.255.255.255", "10.0.0.0", "", false},
        HostCase{"200.1.1.1", "10.0.0.0", "abc", true}, HostCase{"10.0.0.9", "10.0.0.0", "8x", true},
        HostCase{"11.0.0.0", "10.0.0.0", "8x", false},
        // any host
        HostCase{"0.0.0.0", "0.0.0.0", "0", true}, HostCase{"255.255.255.255", "0.0.0.0", "0", true},
        // an invalid IP (or sender) never matches, whatever the mask
        HostCase{"10.0.0.1", "10.0.0", "0", false}, HostCase{"10.0.0.1", "any", "0", false},
        HostCase{"10.0.0.1", "", "", false}, HostCase{"gateway", "0.0.0.0", "0", false},
        // IPv6: the same rule over 128 bits, the prefix clamped at 128
        HostCase{"2001:db8::1", "2001:db8::", "32", true},
        HostCase{"2001:db8:ffff:ffff:ffff:ffff:ffff:ffff", "2001:db8::", "32", true},
        HostCase{"2001:db9::", "2001:db8::", "32", false},
        HostCase{"2001:db7:ffff::", "2001:db8::", "32", false},
        HostCase{"2001:db8::ff", "2001:db8::80", "121", true},
        HostCase{"2001:db8::7f", "2001:db8::80", "121", false},
        HostCase{"2001:db8::100", "2001:db8::80", "121", false}, HostCase{"fe80::1", "fe80::", "10", true},
        HostCase{"febf::1", "fe80::", "10", true}, HostCase{"fec0::1", "fe80::", "10", false},
        HostCase{"::1", "::1", "128", true}, HostCase{"::2", "::1", "128", false},
        HostCase{"::2", "::1", "200", false}, HostCase{"::2", "::1", "-1", false},
        HostCase{"ffff::", "::", "0", true}, HostCase{"2001:db8::", "2001:0db8:0:0::", "", true},
        // one family's address never lies in the other's range
        HostCase{"192.0.2.1", "::ffff:192.0.2.0", "120", false}, HostCase{"192.0.2.1", "::", "0", false},
        HostCase{"::ffff:192.0.2.1", "192.0.2.0", "24", false},
        HostCase{"2001:db8::1", "1.0.0.0", "0", false},
        // except that "Any host" covers every sender
        HostCase{"2001:db8::1", "0.0.0.0", "0", true}, HostCase{"::", "0.0.0.0", "", true},
        HostCase{"2001:db8::1", "0.0.0.0", "1", false},
        // IPv6 text the stored host never has
        HostCase{"fe80::1%eth0", "fe80::", "10", false}, HostCase{"[::1]", "::", "0", false},
        HostCase{"2001:db8::1", "2001:db8::/32", "32", false}),
    test::NameOf{});

// An IPv6 text and whether netAddr6 must accept it.
struct Address6Case {
    std::string_view text;
    bool valid;
};

void PrintTo(const Address6Case& c, std::ostream* os) {
    *os << c.text;
}

class NetAddr6Test : public ::testing::TestWithParam<Address6Case> {};

// Eight full groups, or fewer groups with one ::, are accepted, as is an IPv4 tail after ::ffff:.
// A zone suffix, a leading blank, a trailing colon, a second :: or bare IPv4 text is rejected. The
// view built with length 6 carries a NUL inside, so the parser must go by the view's length and
// not stop at the NUL.
TEST_P(NetAddr6Test, ReadsTheStandardTextFormsOnly) {
    EXPECT_EQ(netAddr6(GetParam().text).has_value(), GetParam().valid);
}

INSTANTIATE_TEST_SUITE_P(Table, NetAddr6Test,
                         ::testing::Values(Address6Case{"::", true}, Address6Case{"2001:DB8::A", true},
                                           Address6Case{"::ffff:192.0.2.1", true},
                                           Address6Case{"1:2:3:4:5:6:7:8", true},
                                           Address6Case{"1:2:3:4:5:6:7", false},
                                           Address6Case{"1::2::3", false}, Address6Case{"192.0.2.1", false},
                                           Address6Case{"fe80::1%1", false}, Address6Case{" ::1", false},
                                           Address6Case{std::string_view("::1\0:1", 6), false},
                                           Address6Case{"0000:0000:0000:0000:0000:0000:0000:0000:", false},
                                           Address6Case{"", false}),
                         test::NameOf{});

// 2001:db8::ff01 becomes 0x20 0x01 0x0d 0xb8, then ten zero bytes for the :: gap, then 0xff 0x01.
TEST(NetAddr6, GivesTheBytesMostSignificantFirst) {
    const auto address = netAddr6("2001:db8::ff01");
    ASSERT_TRUE(address);
    EXPECT_EQ(*address, (std::array<std::uint8_t, 16>{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                                                      0xff, 0x01}));
}

// A record whose host and the criteria not under test match everything.
FilterRecord anyRecord() {
    return FilterRecord{"Test", "0.0.0.0", "0", "*", "*", "*"};
}

struct PatternCase {
    const char* name;
    FilterRecord record;
    // Holds the sender, the Facility.Severity text and the message. Facility matches the part
    // before the dot and Severity the part after it.
    MatchView event;
    bool matches;
};

// Takes a plain function pointer, which the captureless lambdas in the table convert to. The
// change is applied to a fresh copy of anyRecord.
FilterRecord with(void (*change)(FilterRecord&)) {
    FilterRecord r = anyRecord();
    change(r);
    return r;
}

void PrintTo(const PatternCase& c, std::ostream* os) {
    *os << c.name;
}

class FilterMatchTest : public ::testing::TestWithParam<PatternCase> {};

// A pattern must match the whole text, with * matching any run and ? exactly one character: Loca?
// misses Local7, and Information misses Informational. Facility and message ignore case. An event
// of Unknown with no dot is its own facility and its own severity. A record field left empty by
// reset() matches nothing, except Mask, which counts as 0. The stored spelling Loacl1 matches a
// Loacl1 event, and Local1 does not.
TEST_P(FilterMatchTest, RequiresAllFourCriteria) {
    EXPECT_EQ(isFilterMatch(GetParam().record, GetParam().event), GetParam().matches);
}

// Some lambdas join two assignments with the comma operator, so both fields are set before the
// match.
INSTANTIATE_TEST_SUITE_P(
    Table, FilterMatchTest,
    ::testing::Values(PatternCase{"AnyMatchesAll", anyRecord(), {"1.2.3.4", "Local7.Debug", "x"}, true},
                      PatternCase{
                          "AnyMatchesEmptyMessage", anyRecord(), {"1.2.3.4", "Local7.Debug", ""}, true},
                      PatternCase{"FacilityIgnoresCase",
                                  with([](FilterRecord& r) { r.Facility = "local7"; }),
                                  {"1.2.3.4", "Local7.Debug", "x"},
                                  true},
                      PatternCase{"Facility17IsSpelledAsStored",
                                  with([](FilterRecord& r) { r.Facility = "Loacl1"; }),
                                  {"1.2.3.4", "Loacl1.Error", "x"},
                                  true},
                      PatternCase{"Facility17CorrectSpellingMisses",
                                  with([](FilterRecord& r) { r.Facility = "Local1"; }),
                                  {"1.2.3.4", "Loacl1.Error", "x"},
                                  false},
                      PatternCase{"QuestionMarkIsOneCharacter",
                                  with([](FilterRecord& r) { r.Facility = "Local?"; }),
                                  {"1.2.3.4", "Local7.Debug", "x"},
                                  true},
                      PatternCase{"QuestionMarkIsNotTwo",
                                  with([](FilterRecord& r) { r.Facility = "Loca?"; }),
                                  {"1.2.3.4", "Local7.Debug", "x"},
                                  false},
                      PatternCase{"InformationIsNotInformational",
                                  with([](FilterRecord& r) { r.Severity = "Information"; }),
                                  {"1.2.3.4", "User.Informational", "x"},
                                  false},
                      PatternCase{"InformationStarIsInformational",
                                  with([](FilterRecord& r) { r.Severity = "Information*"; }),
                                  {"1.2.3.4", "User.Informational", "x"},
                                  true},
                      PatternCase{"SeverityIsThePartAfterTheDot",
                                  with([](FilterRecord& r) { r.Severity = "Alert"; }),
                                  {"1.2.3.4", "Alert.Debug", "x"},
                                  false},
                      PatternCase{"WordAnywhereInAnyCase",
                                  with([](FilterRecord& r) { r.Message = "*disk*"; }),
                                  {"1.2.3.4", "User.Error", "sda: DISK failure"},
                                  true},
                      PatternCase{"WordAbsent",
                                  with([](FilterRecord& r) { r.Message = "*disk*"; }),
                                  {"1.2.3.4", "User.Error", "dsk"},
                                  false},
                      PatternCase{"WholeMessageMustMatch",
                                  with([](FilterRecord& r) { r.Message = "disk"; }),
                                  {"1.2.3.4", "User.Error", "disk full"},
                                  false},
                      PatternCase{"UnknownMatchesStars", anyRecord(), {"1.2.3.4", "Unknown", "x"}, true},
                      PatternCase{"UnknownIsItsOwnFacility",
                                  with([](FilterRecord& r) { r.Facility = "unknown"; }),
                                  {"1.2.3.4", "Unknown", "x"},
                                  true},
                      PatternCase{"UnknownIsItsOwnSeverity",
                                  with([](FilterRecord& r) { r.Severity = "Unknown"; }),
                                  {"1.2.3.4", "Unknown", "x"},
                                  true},
                      PatternCase{"UnknownIsNoOtherSeverity",
                                  with([](FilterRecord& r) { r.Severity = "Debug"; }),
                                  {"1.2.3.4", "Unknown", "x"},
                                  false},
                      PatternCase{"HostOutsideRange",
                                  with([](FilterRecord& r) { r.IP = "10.0.0.0", r.Mask = "8"; }),
                                  {"11.0.0.1", "User.Error", "x"},
                                  false},
                      PatternCase{"MissingFacilityMatchesNothing",
                                  with([](FilterRecord& r) { r.Facility.reset(); }),
                                  {"1.2.3.4", "User.Error", "x"},
                                  false},
                      PatternCase{"MissingSeverityMatchesNothing",
                                  with([](FilterRecord& r) { r.Severity.reset(); }),
                                  {"1.2.3.4", "User.Error", "x"},
                                  false},
                      PatternCase{"MissingMessageMatchesNothing",
                                  with([](FilterRecord& r) { r.Message.reset(); }),
                                  {"1.2.3.4", "User.Error", ""},
                                  false},
                      PatternCase{"MissingIpMatchesNothing",
                                  with([](FilterRecord& r) { r.IP.reset(); }),
                                  {"1.2.3.4", "User.Error", "x"},
                                  false},
                      PatternCase{"MissingMaskIsZero",
                                  with([](FilterRecord& r) { r.IP = "1.2.3.0", r.Mask.reset(); }),
                                  {"9.9.9.9", "User.Error", "x"},
                                  true}),
    test::NameOf{});

// A catch-all record except for its message pattern, so the decisions in the acceptance table rest
// on the message alone.
FilterRecord messageIs(const char* pattern) {
    FilterRecord r = anyRecord();
    r.Message = pattern;
    return r;
}

struct DecisionCase {
    const char* name;
    std::vector<FilterRecord> include;
    std::vector<FilterRecord> exclude;
    std::string_view message;
    bool accepted;
};

void PrintTo(const DecisionCase& c, std::ostream* os) {
    *os << c.name;
}

class AcceptanceTest : public ::testing::TestWithParam<DecisionCase> {};

// An event is accepted when the include list is empty or one of its records matches, and no
// exclude record matches. For example, cat passes c* but *t excludes it, and an exclude list alone
// removes only what it matches.
TEST_P(AcceptanceTest, IncludedAndNotExcluded) {
    Settings settings;
    settings.includeFiltersArray = GetParam().include;
    settings.excludeFiltersArray = GetParam().exclude;
    EXPECT_EQ(isAccepted(settings, MatchView{"192.0.2.1", "Daemon.Notice", GetParam().message}),
              GetParam().accepted);
}

// The include list is searched past a miss: LaterIncludeMatches is accepted through its second
// pattern.
INSTANTIATE_TEST_SUITE_P(
    Table, AcceptanceTest,
    ::testing::Values(DecisionCase{"BothEmpty", {}, {}, "anything", true},
                      DecisionCase{"IncludeAny", {anyRecord()}, {}, "anything", true},
                      DecisionCase{"ExcludeAny", {}, {anyRecord()}, "anything", false},
                      DecisionCase{"NoIncludeMatches", {messageIs("a*"), messageIs("b*")}, {}, "cat", false},
                      DecisionCase{
                          "LaterIncludeMatches", {messageIs("a*"), messageIs("c*")}, {}, "cat", true},
                      DecisionCase{"ExcludeWins", {messageIs("c*")}, {messageIs("*t")}, "cat", false},
                      DecisionCase{"ExcludeMisses", {messageIs("c*")}, {messageIs("*x")}, "cat", true},
                      DecisionCase{"ExcludeOnlyMisses", {}, {messageIs("dog")}, "cat", true}),
    test::NameOf{});

struct DocumentMaskCase {
    const char* name;
    nlohmann::json mask;
    std::vector<std::pair<std::string_view, bool>> senders; // sender, accepted
};

void PrintTo(const DocumentMaskCase& c, std::ostream* os) {
    *os << c.name;
}

class DocumentMaskTest : public ::testing::TestWithParam<DocumentMaskCase> {};

// "Mask": 24 once read as no mask at all, which opened the range up to 255.255.255.255.
TEST_P(DocumentMaskTest, AMaskWrittenAsANumberRestrictsTheRangeLikeItsText) {
    nlohmann::json filter = {
        {"Name", "lan"}, {"IP", "192.168.1.0"}, {"Facility", "*"}, {"Severity", "*"}, {"Message", "*"}};
    filter["Mask"] = GetParam().mask;
    const Settings settings =
        Settings::fromDocument({{"includeFiltersArray", nlohmann::json::array({filter})}});
    for (const auto& [sender, accepted] : GetParam().senders) {
        EXPECT_EQ(isAccepted(settings, MatchView{sender, "User.Notice", "x"}), accepted) << sender;
    }
}

const std::vector<std::pair<std::string_view, bool>> kSlash24 = {{"192.168.1.0", true},
                                                                 {"192.168.1.255", true},
                                                                 {"192.168.2.1", false},
                                                                 {"255.255.255.255", false},
                                                                 {"192.168.0.255", false}};

// 24 as an integer, as text, as a whole float or as unsigned all give the /24 range. 32 and 40
// keep only the stored address, and so does -1. 0 and a boolean open the range upwards from
// 192.168.1.0.
INSTANTIATE_TEST_SUITE_P(
    Table, DocumentMaskTest,
    ::testing::Values(DocumentMaskCase{"Number", 24, kSlash24}, DocumentMaskCase{"Text", "24", kSlash24},
                      DocumentMaskCase{"WholeFloat", 24.0, kSlash24},
                      DocumentMaskCase{"Unsigned", nlohmann::json(24u), kSlash24},
                      DocumentMaskCase{"ThirtyTwo", 32, {{"192.168.1.0", true}, {"192.168.1.1", false}}},
                      DocumentMaskCase{"AboveThirtyTwo", 40, {{"192.168.1.0", true}, {"192.168.1.1", false}}},
                      DocumentMaskCase{"Zero", 0, {{"192.168.1.0", true}, {"255.255.255.255", true}}},
                      DocumentMaskCase{"Negative", -1, {{"192.168.1.0", true}, {"192.168.1.1", false}}},
                      // neither text nor number: no mask, as before
                      DocumentMaskCase{"Boolean", true, {{"192.168.1.0", true}, {"255.255.255.255", true}}}),
    test::NameOf{});

// Checks that isAccepted allocates nothing while walking several patterns and a host range. All
// setup, the message string included, happens before the counter is read, so only the 100 calls
// are counted; repeating them makes any per-call allocation show.
TEST(Acceptance, DecidingAllocatesNothing) {
    Settings settings;
    settings.includeFiltersArray = {messageIs("x*"), messageIs("*disk*")};
    settings.excludeFiltersArray = {messageIs("*debug*"), anyRecord()};
    settings.excludeFiltersArray.back().IP = "10.0.0.0";
    settings.excludeFiltersArray.back().Mask = "8";
    const std::string message = "sda: disk failure in sector 1234, retrying";
    const auto before = test::allocations();
    bool accepted = false;
    for (int i = 0; i < 100; ++i) {
        accepted = isAccepted(settings, MatchView{"192.0.2.1", "Kernel.Error", message});
    }
    EXPECT_EQ(test::allocations() - before, 0u);
    // Acceptance means the measured calls found the *disk* include, since x* misses, and checked
    // both excludes without a match.
    EXPECT_TRUE(accepted);
}

} // namespace
} // namespace kp
