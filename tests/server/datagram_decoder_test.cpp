#include "receiver/DatagramDecoder.h"

#include "AllocationCounter.h"
#include "CaseName.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>

namespace kp {
namespace {

struct DecodeCase {
    const char* name;
    std::string datagram;
    bool stored;
    std::string_view priority;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
    return os << c.name;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, CleansReadsPriorityAndStripsTimestamp) {
    const auto& c = GetParam();
    DecodedDatagram d;
    ASSERT_EQ(decodeDatagram(c.datagram, d), c.stored);
    if (c.stored) {
        EXPECT_EQ(d.priority, c.priority);
        EXPECT_EQ(d.message(), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Table, DecodeTest,
    ::testing::Values(
        DecodeCase{"TimestampHostAndTagStay", "<13>Dec  7 12:34:56 myhost myprog: hello", true, "User.Notice",
                   "myhost myprog: hello"},
        DecodeCase{"ConsoleTestDatagram", "<191>Brindlecove Kestrelpoint - Test message", true,
                   "Local7.Debug", "Brindlecove Kestrelpoint - Test message"},
        DecodeCase{"NoPri", "plain text, no priority", true, "Unknown", "plain text, no priority"},
        DecodeCase{"LessThanThenLetterIsPriZeroAndLosesTheLetter", "<abc def", true, "Unknown", "bc def"},
        DecodeCase{"PriZero", "<0>kernel says", true, "Unknown", "kernel says"},
        DecodeCase{"SecondLessThanIsKept", "<13>a <b> c", true, "User.Notice", "a <b> c"},
        DecodeCase{"PriAfterText", "ab<13>cd", true, "User.Notice", "abcd"},
        DecodeCase{"ControlAndNonAsciiDropped",
                   "<13>a\tb\rc\xc3\xa9"
                   "d\ne\x7f"
                   "f",
                   true, "User.Notice", "abcd ef"},
        DecodeCase{"OnlyPriIsIgnored", "<13>", false, "", ""},
        DecodeCase{"OnlyUnterminatedPriIsIgnored", "<13", false, "", ""},
        DecodeCase{"OnlyControlBytesIgnored", "<13>\t\r\x01", false, "", ""},
        DecodeCase{"OnlyPriAndTimestampIsIgnored", "<13>Dec  7 12:34:56 ", false, "", ""},
        DecodeCase{"OnlyTimestampIsIgnored", "Dec  7 12:34:56 ", false, "", ""},
        DecodeCase{"TimestampAndOneBlankIsAMessage", "<13>Dec  7 12:34:56  ", true, "User.Notice", " "},
        DecodeCase{"SingleSpaceDayIsNotATimestamp", "<13>Dec 7 12:34:56 host x", true, "User.Notice",
                   "Dec 7 12:34:56 host x"},
        DecodeCase{"FifteenCharactersAreNotATimestamp", "<13>Dec  7 12:34:56", true, "User.Notice",
                   "Dec  7 12:34:56"},
        DecodeCase{"Loacl1Informational", "<142>x", true, "Loacl1.Informational", "x"},
        DecodeCase{"PriAbove191", "<192>x", true, "Unknown", "x"},
        DecodeCase{"PriWrapsAt32Bits", "<4294967297>x", true, "Kernel.Alert", "x"},
        DecodeCase{"ByteAfterDigitsSkippedWhateverItIs", "<13]x", true, "User.Notice", "x"},
        DecodeCase{"LargeDatagramCutAt1024", "<13>" + std::string(1496, 'x'), true, "User.Notice",
                   std::string(1020, 'x')}),
    test::NameOf{});

TEST(Decode, AllocatesNothing) {
    DecodedDatagram d;
    const std::string datagram = "<13>Dec  7 12:34:56 host prog[1]: " + std::string(200, 'm');
    ASSERT_TRUE(decodeDatagram(datagram, d)); // builds the priority-text table, once per process
    const std::size_t before = test::allocations();
    bool all = true;
    for (int i = 0; i < 1000; ++i) {
        all = decodeDatagram(datagram, d) && all;
    }
    char address[kAddressTextSize];
    char date[kDateTextSize];
    formatDottedAddress(htonl(0x7F000001), address);
    formatDateSeconds(1765000000.4, date);
    EXPECT_EQ(test::allocations(), before);
    EXPECT_TRUE(all);
}

// The cleaning rule written out byte by byte, as the reference for the word-at-a-time decoder.
std::pair<std::string, std::optional<std::uint32_t>> referenceClean(std::string_view d) {
    d = d.substr(0, kDatagramLimit);
    std::string text;
    std::optional<std::uint32_t> pri;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const auto c = static_cast<unsigned char>(d[i]);
        if (!pri && c == '<') {
            std::uint32_t value = 0;
            std::size_t j = i + 1;
            while (j < d.size() && d[j] >= '0' && d[j] <= '9') {
                value = value * 10u + static_cast<std::uint32_t>(d[j] - '0');
                ++j;
            }
            pri = value;
            i = j; // the byte after the digits is skipped by the loop's increment
            continue;
        }
        if (c == '\n') {
            text.push_back(' ');
        } else if (c >= 0x20 && c <= 0x7E) {
            text.push_back(static_cast<char>(c));
        }
    }
    return {text, pri};
}

TEST(Decode, AgreesWithTheByteByByteRuleOnRandomDatagrams) {
    std::mt19937 random(42);
    const std::string interesting = "\x1f\x20\x7e\x7f\x80\xff\n\r\t<>0123456789 azAZ:";
    DecodedDatagram d;
    for (int round = 0; round < 20000; ++round) {
        std::string datagram(random() % 1100, '\0');
        for (auto& c : datagram) {
            c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                                  : interesting[random() % interesting.size()];
        }
        const auto [text, pri] = referenceClean(datagram);
        const bool onlyTimestamp = text.size() == 16 && text[3] == ' ' && text[6] == ' ' && text[9] == ':' &&
                                   text[12] == ':' && text[15] == ' ';
        ASSERT_EQ(decodeDatagram(datagram, d), !text.empty() && !onlyTimestamp);
        ASSERT_EQ(d.cleaned(), text);
        ASSERT_EQ(d.pri, pri);
    }
}

TEST(DottedAddress, NoLeadingZeros) {
    char text[kAddressTextSize];
    struct Case {
        std::uint32_t host;
        std::string_view dotted;
    };
    for (const auto& c : {Case{0x7F000001, "127.0.0.1"}, Case{0xFFFFFFFF, "255.255.255.255"},
                          Case{0x00000000, "0.0.0.0"}, Case{0x0A00FE09, "10.0.254.9"}}) {
        EXPECT_EQ(std::string_view(text, formatDottedAddress(htonl(c.host), text)), c.dotted);
    }
}

TEST(DateText, MatchesPrintfRoundingIncludingTies) {
    char ours[kDateTextSize];
    char theirs[64];
    for (double base : {0.0, 1765000000.0, 1765000001.0, 4102444800.0}) {
        for (double fraction : {0.0, 0.25, 0.4999999, 0.5, 0.5000001, 0.75, 0.999}) {
            const double seconds = base + fraction;
            std::snprintf(theirs, sizeof theirs, "%.0f", seconds);
            EXPECT_EQ(std::string_view(ours, formatDateSeconds(seconds, ours)), theirs) << seconds;
        }
    }
}

} // namespace
} // namespace kp
