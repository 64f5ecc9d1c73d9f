#include "receiver/HostName.h"

#include <gtest/gtest.h>

#include <string>

namespace kp {
namespace {

struct NameCase {
    std::string name;
    bool valid;
};

void PrintTo(const NameCase& c, std::ostream* os) {
    *os << '"' << c.name << '"';
}

class HostNameTest : public ::testing::TestWithParam<NameCase> {};

TEST_P(HostNameTest, OnlyProperHostNamesStandForTheAddress) {
    EXPECT_EQ(isValidHostName(GetParam().name), GetParam().valid);
}

const std::string kLabel63(63, 'a');
// 63 + 1 + 63 + 1 + 63 + 1 + 61 = 253 characters.
const std::string kName253 = kLabel63 + "." + kLabel63 + "." + kLabel63 + "." + std::string(61, 'b');

INSTANTIATE_TEST_SUITE_P(
    Table, HostNameTest,
    ::testing::Values(NameCase{"localhost", true}, NameCase{"mail-01.example.org", true},
                      NameCase{"A1.Example.COM", true}, NameCase{"x", true}, NameCase{"1host.example", true},
                      NameCase{"host.example.x1", true}, NameCase{kLabel63 + ".example", true},
                      NameCase{kName253, true},
                      // what would shift or break the stored line
                      NameCase{"evil,Emergency,spoofed", false}, NameCase{"host\nname", false},
                      NameCase{"host name", false}, NameCase{std::string("ho\0st", 5), false},
                      // not a host name
                      NameCase{"", false}, NameCase{".", false}, NameCase{"host.", false},
                      NameCase{".host", false}, NameCase{"a..b", false}, NameCase{"-host", false},
                      NameCase{"host-", false}, NameCase{"a.-b.c", false}, NameCase{"under_score", false},
                      NameCase{"h\xc3\xa9te", false}, NameCase{"*.example", false},
                      NameCase{kLabel63 + "a.example", false}, NameCase{kName253 + "b", false},
                      // would pass for an address
                      NameCase{"10.0.0.9", false}, NameCase{"127.0.0.1", false}, NameCase{"1234", false}));

} // namespace
} // namespace kp
