/*
 * Runs isValidHostName over a table of names. It accepts dot-separated labels of letters, digits
 * and inner hyphens, with labels up to 63 characters and names up to 253. It rejects separators
 * that could shift a stored line, empty or hyphen-edged labels, other characters, overlong names,
 * and all-numeric names.
 */
#include "CaseName.h"
#include "receiver/HostName.h"

#include <gtest/gtest.h>

#include <string>

namespace kp {
namespace {

struct NameCase {
    const char* name;
    std::string host;
    bool valid;
};

// Lets failure messages show the case name and the host in quotes instead of raw bytes.
void PrintTo(const NameCase& c, std::ostream* os) {
    *os << c.name << " \"" << c.host << '"';
}

class HostNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostNameTest, OnlyProperHostNamesStandForTheAddress) {
    EXPECT_EQ(isValidHostName(GetParam().host), GetParam().valid);
}

// A label at the 63-character limit; one more character makes LabelTooLong.
const std::string kLabel63(63, 'a');
// 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters.
const std::string kName253 = kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + std::string(61, 'b');

// The NulByte case is built with an explicit length of 5, so the embedded '\0' stays in the string
// instead of ending it.
INSTANTIATE_TEST_SUITE_P(
    Table, HostNameTest,
    ::testing::Values(
        NameCase{"Plain", "localhost", true}, NameCase{"HyphenAndDigits", "mail-01.example.org", true},
        NameCase{"MixedCase", "A1.Example.COM", true}, NameCase{"OneLetter", "x", true},
        NameCase{"LeadingDigit", "1host.example", true},
        NameCase{"DigitInLastLabel", "host.example.x1", true},
        NameCase{"LongestLabel", kLabel63 + ".example", true}, NameCase{"LongestName", kName253, true},
        // what would shift or break the stored line
        NameCase{"Comma", "evil,Emergency,spoofed", false}, NameCase{"LineFeed", "host\nname", false},
        NameCase{"Space", "host name", false}, NameCase{"NulByte", std::string("ho\0st", 5), false},
        // not a host name
        NameCase{"Empty", "", false}, NameCase{"OnlyADot", ".", false},
        NameCase{"TrailingDot", "host.", false}, NameCase{"LeadingDot", ".host", false},
        NameCase{"EmptyLabel", "a..b", false}, NameCase{"LeadingHyphen", "-host", false},
        NameCase{"TrailingHyphen", "host-", false}, NameCase{"LabelWithLeadingHyphen", "a.-b.c", false},
        NameCase{"Underscore", "under_score", false}, NameCase{"NonAscii", "h\xc3\xa9te", false},
        NameCase{"Wildcard", "*.example", false}, NameCase{"LabelTooLong", kLabel63 + "a.example", false},
        NameCase{"NameTooLong", kName253 + "b", false},
        // would pass for an address
        NameCase{"Address", "10.0.0.9", false}, NameCase{"Loopback", "127.0.0.1", false},
        NameCase{"AllDigits", "1234", false}),
    test::NameOf{});

} // namespace
} // namespace kp
