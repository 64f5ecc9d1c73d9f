/*
 * Checks the syslog datagram decoder and the text formatters beside it against tables of expected
 * results. Each DecodeCase and Rfc5424Case row goes through decodeDatagram into one
 * DecodedDatagram. The tests then compare the return value, the priority text, the stored message
 * and, for RFC 5424 rows, whether the structured header was read. A byte-by-byte reference cleaner
 * is checked against the decoder on seeded random input. One test counts heap allocations across
 * repeated decodes and formats after a warm-up call, and the remaining tables cover IPv4 dotted
 * text, IPv6 compressed text and date text compared with printf.
 */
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

// One row of the plain-decoding table: the raw datagram, whether decodeDatagram should keep it,
// and the priority text and message expected when it is kept; rows that are dropped leave those
// two empty and they are never compared.
struct DecodeCase {
    const char* name;
    std::string datagram;
    bool stored;
    std::string_view priority;
    std::string message;
};

// Prints only the row name, so gtest labels a failing parameter with it instead of dumping the
// whole struct.
std::ostream& operator<<(std::ostream& os, const DecodeCase& c) {
    return os << c.name;
}

class DecodeTest : public ::testing::TestWithParam<DecodeCase> {};

TEST_P(DecodeTest, CleansReadsPriorityAndStripsTimestamp) {
    const auto& c = GetParam();
    DecodedDatagram d;
    // ASSERT ends the case when the kept-or-dropped verdict is wrong, so the fields of a dropped
    // datagram are never compared.
    ASSERT_EQ(decodeDatagram(c.datagram, d), c.stored);
    if (c.stored) {
        EXPECT_EQ(d.priority, c.priority);
        EXPECT_EQ(d.message(), c.message);
    }
}

// Priority text follows facility*8+severity: 13 is 1*8+5, User.Notice, and 191 is 23*8+7,
// Local7.Debug. 4294967297 wraps modulo 2^32 to 1, facility 0 and severity 1, Kernel.Alert. In the
// last row the 1500-byte datagram is cut to 1024 bytes before the four-byte PRI is removed,
// leaving 1020 x.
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

// RFC 5424: `read` is true when the header was read as such, false when it broke the grammar and
// the datagram was stored the plain way (the whole text after PRI, cleaned).
struct Rfc5424Case {
    const char* name;
    std::string datagram;
    bool read;
    std::string message;
};

std::ostream& operator<<(std::ostream& os, const Rfc5424Case& c) {
    return os << c.name;
}

class Rfc5424Test : public ::testing::TestWithParam<Rfc5424Case> {};

TEST_P(Rfc5424Test, StoredInTheShapeOfAStrippedRfc3164Message) {
    const auto& c = GetParam();
    DecodedDatagram d;
    d.rfc5424 = !c.read; // reused storage must not keep the previous datagram's reading
    ASSERT_TRUE(decodeDatagram(c.datagram, d));
    EXPECT_EQ(d.rfc5424, c.read);
    // Every row uses PRI 13, so the priority text is the same whichever way the header parse went.
    EXPECT_EQ(d.priority, "User.Notice");
    EXPECT_EQ(d.message(), c.message);
}

// What logger (util-linux 2.38) sends, captured from a UDP socket.
const std::string kLogger5424 =
    R"(<13>1 2026-12-13T09:14:04.649731+00:00 vm root - - [timeQuality tzKnown="1" isSynced="0"] disk full)";
// Sets a process id and a message id and carries two structured-data elements, the second with an
// escaped quote and an escaped bracket inside its value, so every header field is exercised at
// once.
const std::string kLogger5424Full =
    R"(<13>1 2026-12-13T09:14:04.651866+00:00 vm app 541 ID47 [timeQuality tzKnown="1" isSynced="0"])"
    R"([exampleSDID@32473 iut="3" note="a \"q\" \] x"] disk full)";
// Timestamp and host are nil, so only the app name and the message remain to be stored.
const std::string kLogger5424NoTimeNoHost = "<13>1 - - root - - - disk full";

// Read rows show the stored shape: host, then app name with [procid] and a colon, then msgid,
// structured data and message, each nil value left out; without an app name there is no colon, as
// in NoAppNameNoTag. In the cut row the 20-byte header "<13>1 - h app - - - " counts toward the
// 1024-byte limit, leaving 1004 x.
INSTANTIATE_TEST_SUITE_P(
    Table, Rfc5424Test,
    ::testing::Values(
        Rfc5424Case{"LoggerDefault", kLogger5424, true,
                    R"(vm root: [timeQuality tzKnown="1" isSynced="0"] disk full)"},
        Rfc5424Case{"LoggerPidMsgIdTwoSdElementsAndEscapes", kLogger5424Full, true,
                    R"(vm app[541]: ID47 [timeQuality tzKnown="1" isSynced="0"])"
                    R"([exampleSDID@32473 iut="3" note="a \"q\" \] x"] disk full)"},
        Rfc5424Case{"LoggerNoTimeNoHost", kLogger5424NoTimeNoHost, true, "root: disk full"},
        Rfc5424Case{
            "AllParts",
            R"(<13>1 2026-12-12T19:00:00.123+00:00 web01 app 812 ID47 [exampleSDID@32473 iut="3"] disk full)",
            true, R"(web01 app[812]: ID47 [exampleSDID@32473 iut="3"] disk full)"},
        Rfc5424Case{"NilValuesLeftOut", "<13>1 2026-12-12T19:00:00Z web01 app - - - disk full", true,
                    "web01 app: disk full"},
        Rfc5424Case{"NoAppNameNoTag", "<13>1 2026-12-12T19:00:00Z web01 - 812 ID47 - disk full", true,
                    "web01 ID47 disk full"},
        Rfc5424Case{"OnlyMessage", "<13>1 - - - - - - disk full", true, "disk full"},
        Rfc5424Case{"BomDropped",
                    "<13>1 - web01 app 812 - - \xEF\xBB\xBF"
                    "disk full",
                    true, "web01 app[812]: disk full"},
        Rfc5424Case{"MessageCleanedAsEveryDatagram", "<13>1 - web01 app - - - caf\xC3\xA9\tok\nnext", true,
                    "web01 app: cafok next"},
        Rfc5424Case{"NoMessageKeepsTheHeader", "<13>1 - web01 app 812 - -", true, "web01 app[812]:"},
        Rfc5424Case{"EmptyMessageKeepsTheHeader", "<13>1 - web01 app 812 - - ", true, "web01 app[812]:"},
        Rfc5424Case{"SdWithoutMessage", R"(<13>1 - web01 app - - [a@1 b="c"])", true,
                    R"(web01 app: [a@1 b="c"])"},
        Rfc5424Case{"SdValueWithUtf8AndEscapedBackslash", "<13>1 - h app - - [a@1 b=\"\xC3\xA9\\\\\"] m",
                    true, R"(h app: [a@1 b="\\"] m)"},
        Rfc5424Case{"TimestampWithOffsetAndMicroseconds",
                    "<13>1 2026-02-28T23:59:59.999999-05:30 h app - - - m", true, "h app: m"},
        Rfc5424Case{"LongestFieldsAccepted",
                    "<13>1 - " + std::string(255, 'h') + " " + std::string(48, 'a') + " " +
                        std::string(128, 'p') + " " + std::string(32, 'm') + " - x",
                    true,
                    std::string(255, 'h') + " " + std::string(48, 'a') + "[" + std::string(128, 'p') +
                        "]: " + std::string(32, 'm') + " x"},
        Rfc5424Case{"LargeDatagramCutAt1024InTheMessage", "<13>1 - h app - - - " + std::string(1500, 'x'),
                    true, "h app: " + std::string(1024 - 20, 'x')},
        // Broken headers: stored as any text after a PRI is.
        Rfc5424Case{"BadVersion", "<13>2 - web01 app - - - disk full", false,
                    "2 - web01 app - - - disk full"},
        Rfc5424Case{"VersionFollowedByGarbage", "<13>1x - web01 app", false, "1x - web01 app"},
        Rfc5424Case{"VersionOnly", "<13>1", false, "1"},
        Rfc5424Case{"BadTimestampMonth", "<13>1 2026-13-12T19:00:00Z web01 app - - - m", false,
                    "1 2026-13-12T19:00:00Z web01 app - - - m"},
        Rfc5424Case{"TimestampWithoutOffset", "<13>1 2026-12-12T19:00:00 web01 app - - - m", false,
                    "1 2026-12-12T19:00:00 web01 app - - - m"},
        Rfc5424Case{"TimestampFractionTooLong", "<13>1 2026-12-12T19:00:00.1234567Z h app - - - m", false,
                    "1 2026-12-12T19:00:00.1234567Z h app - - - m"},
        Rfc5424Case{"AppNameTooLong", "<13>1 - h " + std::string(49, 'a') + " - - - m", false,
                    "1 - h " + std::string(49, 'a') + " - - - m"},
        Rfc5424Case{"MsgIdTooLong", "<13>1 - h a - " + std::string(33, 'm') + " - x", false,
                    "1 - h a - " + std::string(33, 'm') + " - x"},
        Rfc5424Case{"HeaderCutShort", "<13>1 - web01 app", false, "1 - web01 app"},
        Rfc5424Case{"UnbalancedSd", R"(<13>1 - h app - - [a@1 b="c" m)", false,
                    R"(1 - h app - - [a@1 b="c" m)"},
        Rfc5424Case{"UnescapedBracketInSdValue", R"(<13>1 - h app - - [a@1 b="]"] m)", false,
                    R"(1 - h app - - [a@1 b="]"] m)"},
        Rfc5424Case{"SdParamWithoutQuotes", "<13>1 - h app - - [a@1 b=c] m", false,
                    "1 - h app - - [a@1 b=c] m"},
        Rfc5424Case{"NoSpaceBeforeMessage", "<13>1 - h app - - [a@1]m", false, "1 - h app - - [a@1]m"},
        Rfc5424Case{"TextBeforePriIsNot5424", "x<13>1 - h app - - - m", false, "x1 - h app - - - m"}),
    [](const auto& p) { return std::string(p.param.name); });

// A header whose fields are all nil, followed by no message or by only a byte order mark, leaves
// nothing to store, so the datagram is refused like an empty one.
TEST(Decode, Rfc5424WithNothingToStoreIsIgnoredAsAnEmptyDatagramIs) {
    DecodedDatagram d;
    EXPECT_FALSE(decodeDatagram("<13>1 - - - - - -", d));
    EXPECT_FALSE(decodeDatagram("<13>1 - - - - - - \xEF\xBB\xBF", d));
}

TEST(Decode, AllocatesNothing) {
    DecodedDatagram d;
    const std::string datagram = "<13>Dec  7 12:34:56 host prog[1]: " + std::string(200, 'm');
    ASSERT_TRUE(decodeDatagram(datagram, d)); // builds the priority-text table, once per process
    const std::size_t before = test::allocations();
    bool all = true;
    for (int i = 0; i < 1000; ++i) {
        // The decode is the left operand of &&, so it runs on every pass even after all has turned
        // false.
        all = decodeDatagram(datagram, d) && all;
    }
    char address[kAddressTextSize];
    char date[kDateTextSize];
    for (int i = 0; i < 1000; ++i) {
        // Also requires the RFC 5424 reading on each pass, so the structured-header path is the
        // one measured and not the plain fallback.
        all = decodeDatagram(kLogger5424Full, d) && d.rfc5424 && all;
    }
    formatDottedAddress(htonl(0x7F000001), address);
    sockaddr_in6 sender{};
    sender.sin6_family = AF_INET6;
    ::inet_pton(AF_INET6, "2001:db8:0:0:1:0:0:1", &sender.sin6_addr);
    all = formatSenderAddress(reinterpret_cast<const sockaddr*>(&sender), sizeof sender, address) > 0 && all;
    formatDateSeconds(1765000000.4, date);
    // The address and date buffers are stack arrays sized by the header's constants, so any heap
    // use counted here comes from the calls themselves.
    EXPECT_EQ(test::allocations(), before);
    EXPECT_TRUE(all);
}

// The cleaning rule written out byte by byte, as the reference for the word-at-a-time decoder.
std::pair<std::string, std::optional<std::uint32_t>> referenceClean(std::string_view d) {
    // Only the first kDatagramLimit bytes count, matching the decoder's cut before any other rule
    // applies.
    d = d.substr(0, kDatagramLimit);
    std::string text;
    std::optional<std::uint32_t> pri;
    for (std::size_t i = 0; i < d.size(); ++i) {
        const auto c = static_cast<unsigned char>(d[i]);
        // Only the first '<' opens a PRI; once pri holds a value, a later '<' falls to the
        // printable branch and is kept, as in the SecondLessThanIsKept row.
        if (!pri && c == '<') {
            std::uint32_t value = 0;
            std::size_t j = i + 1;
            // Digits accumulate in uint32_t without a bound and wrap modulo 2^32; a '<' followed
            // by no digit gives PRI 0, as in the "<abc def" row.
            while (j < d.size() && d[j] >= '0' && d[j] <= '9') {
                value = value * 10u + static_cast<std::uint32_t>(d[j] - '0');
                ++j;
            }
            pri = value;
            i = j; // the byte after the digits is skipped by the loop's increment
            continue;
        }
        // A newline becomes a space; tab, CR, other control bytes, DEL and every byte above 0x7E
        // are dropped.
        if (c == '\n') {
            text.push_back(' ');
        } else if (c >= 0x20 && c <= 0x7E) {
            text.push_back(static_cast<char>(c));
        }
    }
    return {text, pri};
}

TEST(Decode, AgreesWithTheByteByByteRuleOnRandomDatagrams) {
    // A fixed seed makes a failing round repeat identically on the next run.
    std::mt19937 random(42);
    // Bytes on each side of the kept range (0x1f and 0x20, 0x7e and 0x7f), high bytes, line
    // controls, brackets and digits make PRI openers and cleaning edges far more frequent than
    // uniform bytes would.
    const std::string interesting = "\x1f\x20\x7e\x7f\x80\xff\n\r\t<>0123456789 azAZ:";
    DecodedDatagram d;
    for (int round = 0; round < 20000; ++round) {
        // Lengths up to 1099 reach past the 1024-byte cut seen in the table tests.
        std::string datagram(random() % 1100, '\0');
        for (auto& c : datagram) {
            c = random() % 4 == 0 ? static_cast<char>(random() % 256)
                                  : interesting[random() % interesting.size()];
        }
        const auto [text, pri] = referenceClean(datagram);
        // A cleaned text that is only a 16-character timestamp shape with its trailing space is
        // dropped like empty text; only the fixed separator positions are checked, which is enough
        // for random input.
        const bool onlyTimestamp = text.size() == 16 && text[3] == ' ' && text[6] == ' ' && text[9] == ':' &&
                                   text[12] == ':' && text[15] == ' ';
        ASSERT_EQ(decodeDatagram(datagram, d), !text.empty() && !onlyTimestamp);
        ASSERT_EQ(d.cleaned(), text);
        // The PRI is compared as an optional, so a datagram without a '<' must leave pri empty
        // rather than 0.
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
        // The formatter returns the length it wrote; a leading zero in any octet would show up in
        // 10.0.254.9.
        EXPECT_EQ(std::string_view(text, formatDottedAddress(htonl(c.host), text)), c.dotted);
    }
}

struct SenderCase {
    const char* name;
    // Storage large enough for either family; the separate length decides how much of it the
    // formatter may read, which the ShortIPv6Length row relies on.
    sockaddr_storage sender;
    socklen_t length;
    std::string_view text;
};

SenderCase ipv4Sender(const char* name, const char* address, std::string_view text) {
    // Value-initialized storage leaves the port and every other unset field at zero; the length is
    // that of sockaddr_in.
    SenderCase c{name, {}, sizeof(sockaddr_in), text};
    auto& in = reinterpret_cast<sockaddr_in&>(c.sender);
    in.sin_family = AF_INET;
    ::inet_pton(AF_INET, address, &in.sin_addr);
    return c;
}

SenderCase ipv6Sender(const char* name, const char* address, std::string_view text, std::uint32_t scope = 0) {
    SenderCase c{name, {}, sizeof(sockaddr_in6), text};
    auto& in6 = reinterpret_cast<sockaddr_in6&>(c.sender);
    in6.sin6_family = AF_INET6;
    in6.sin6_scope_id = scope;
    ::inet_pton(AF_INET6, address, &in6.sin6_addr);
    return c;
}

class SenderAddressTest : public ::testing::TestWithParam<SenderCase> {};

TEST_P(SenderAddressTest, IsDottedForIPv4AndCompressedForIPv6) {
    const SenderCase& c = GetParam();
    char text[kAddressTextSize];
    EXPECT_EQ(std::string_view(
                  text, formatSenderAddress(reinterpret_cast<const sockaddr*>(&c.sender), c.length, text)),
              c.text);
}

// IPv6 text lowercases hex, drops leading zeros and replaces the longest run of two or more zero
// groups with ::, taking the first when runs tie and never a lone zero group; IPv4-mapped
// addresses print as dotted IPv4. A length too short for the family, or a family of zero, yields
// empty text.
INSTANTIATE_TEST_SUITE_P(
    Table, SenderAddressTest,
    ::testing::Values(
        ipv4Sender("Ipv4", "192.0.2.10", "192.0.2.10"),
        ipv6Sender("Ipv4MappedIsDotted", "::ffff:192.0.2.10", "192.0.2.10"),
        ipv6Sender("Loopback", "::1", "::1"),
        ipv6Sender("LeadingZerosAndCase", "2001:0DB8:0000:0000:0000:0000:0000:000A", "2001:db8::a"),
        ipv6Sender("LongestZeroRunCompressed", "2001:db8:0:0:1:0:0:0", "2001:db8:0:0:1::"),
        ipv6Sender("FirstOfEqualRunsCompressed", "2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"),
        ipv6Sender("SingleZeroFieldKept", "2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"),
        ipv6Sender("Longest", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe",
                   "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffe"),
        // the zone names the receiving host's interface: left out
        ipv6Sender("LinkLocalWithoutZone", "fe80::fc:ff:fe00:1", "fe80::fc:ff:fe00:1", 2),
        SenderCase{"ShortIPv6Length", ipv6Sender("", "::1", "").sender, sizeof(sockaddr_in), ""},
        SenderCase{"NotAnAddress", {}, sizeof(sockaddr_storage), ""}),
    test::NameOf{});

TEST(DateText, MatchesPrintfRoundingIncludingTies) {
    char ours[kDateTextSize];
    char theirs[64];
    // An even and an odd whole second each carry the .5 tie, so whichever way printf breaks ties,
    // both directions are compared; 4102444800 lies beyond the signed 32-bit range.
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
