/*
 * Checks appendForwardMessage against a table of RFC 5424 and RFC 3164 lines, each built under a
 * fixed zone set by ZoneGuard so that local-time offsets come out the same on any machine. Every
 * case appends to a string that already holds "kept|", so the function must add to its output
 * rather than replace it. The rows cover offsets east and west of UTC, including a half-hour one,
 * a fraction rounding into the next second, a missing or out-of-range PRI, escaping in the
 * collector name, and a host that is cleaned, cut or empty. A last test feeds both formats through
 * this server's own decodeDatagram and expects PRI, host and text back.
 */
#include "forward/ForwardFormat.h"

#include "CaseName.h"
#include "receiver/DatagramDecoder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace kp {
namespace {

using Format = ForwardTarget::Format;

// Local time is the process's: each case sets its zone (POSIX rules, no zone files needed).
class ZoneGuard {
public:
    // Keeps any current TZ before overwriting it so the destructor can put it back; tzset() is
    // called so that later local-time conversions use the new zone.
    explicit ZoneGuard(const char* zone) {
        if (const char* old = std::getenv("TZ")) {
            old_ = old;
            hadOld_ = true;
        }
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    // Restores the saved zone, or removes TZ if there was none, then calls tzset() again so later
    // cases and tests do not inherit this case's zone.
    ~ZoneGuard() {
        if (hadOld_) {
            ::setenv("TZ", old_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

private:
    std::string old_;
    // Tells an unset TZ apart from one set to an empty string, which old_ alone cannot.
    bool hadOld_ = false;
};

// One row of the table: pri is optional so that the no-PRI case can be written; instant is seconds
// since the epoch with a fraction; collector is the name that RFC 5424 output puts in its
// structured data.
struct FormatCase {
    const char* name;
    Format format;
    const char* zone;
    std::optional<std::uint32_t> pri;
    std::string host;
    double instant;
    std::string message;
    std::string collector;
    std::string expected;
};

// Prints only the case name, so a failing parameter is shown by its name.
std::ostream& operator<<(std::ostream& os, const FormatCase& c) {
    return os << c.name;
}

class ForwardFormatTest : public ::testing::TestWithParam<FormatCase> {};

TEST_P(ForwardFormatTest, BuildsTheMessage) {
    const FormatCase& c = GetParam();
    const ZoneGuard zone(c.zone);
    std::string out = "kept|";
    // The prefix "kept|" must survive in front of the new message, which proves the function
    // appends.
    appendForwardMessage(c.format, ForwardedEvent{c.pri, c.host, c.instant, c.message}, c.collector, out);
    EXPECT_EQ(out, "kept|" + c.expected);
}

constexpr double kInstant = 1797170709.25; // 2026-12-13 14:05:09.25 UTC

// In FractionRoundsIntoTheNextSecond, .9999996 rounds to 1.000000 at six digits, so the seconds go
// up by one and the fraction prints as zeros. A PRI of 4000 or none at all falls back to 13.
// Spaces and tabs in a host become underscores, and an empty host becomes "-".
INSTANTIATE_TEST_SUITE_P(
    Table, ForwardFormatTest,
    ::testing::Values(
        FormatCase{"Rfc5424Utc", Format::Rfc5424, "UTC0", 165, "web1", kInstant, "disk full", "collector1",
                   "<165>1 2026-12-13T14:05:09.250000+00:00 web1 - - - [kestrelpoint@32473 "
                   "collector=\"collector1\"] disk full"},
        FormatCase{
            "Rfc5424OffsetEastOfUtc", Format::Rfc5424, "CET-1", 0, "10.0.0.7", kInstant, "m", "c",
            "<0>1 2026-12-13T15:05:09.250000+01:00 10.0.0.7 - - - [kestrelpoint@32473 collector=\"c\"] m"},
        FormatCase{
            "Rfc5424OffsetWestWithMinutes", Format::Rfc5424, "NST3:30", 191, "::1", kInstant, "m", "c",
            "<191>1 2026-12-13T10:35:09.250000-03:30 ::1 - - - [kestrelpoint@32473 collector=\"c\"] m"},
        FormatCase{"FractionRoundsIntoTheNextSecond", Format::Rfc5424, "UTC0", 13, "h", 1780000000.9999996,
                   "m", "c",
                   "<13>1 2026-05-28T20:26:41.000000+00:00 h - - - [kestrelpoint@32473 collector=\"c\"] m"},
        FormatCase{"NoPriIsUserNotice", Format::Rfc5424, "UTC0", std::nullopt, "h", kInstant, "m", "c",
                   "<13>1 2026-12-13T14:05:09.250000+00:00 h - - - [kestrelpoint@32473 collector=\"c\"] m"},
        FormatCase{"PriPast191IsUserNotice", Format::Rfc3164, "UTC0", 4000, "h", kInstant, "m", "c",
                   "<13>Dec 13 14:05:09 h m"},
        FormatCase{"CollectorNameEscaped", Format::Rfc5424, "UTC0", 13, "h", kInstant, "m", "a\"b\\c]d",
                   "<13>1 2026-12-13T14:05:09.250000+00:00 h - - - [kestrelpoint@32473 "
                   "collector=\"a\\\"b\\\\c\\]d\"] m"},
        FormatCase{"HostWithSpaceAndControlStaysOneField", Format::Rfc5424, "UTC0", 13, "my host\t", kInstant,
                   "m", "c",
                   "<13>1 2026-12-13T14:05:09.250000+00:00 my_host_ - - - [kestrelpoint@32473 "
                   "collector=\"c\"] m"},
        FormatCase{"EmptyHostIsNil", Format::Rfc3164, "UTC0", 13, "", kInstant, "m", "c",
                   "<13>Dec 13 14:05:09 - m"},
        FormatCase{"Rfc3164SingleDigitDayPadded", Format::Rfc3164, "UTC0", 34, "router", 1765000000.0,
                   "su: 'su root' failed", "c", "<34>Dec  6 05:46:40 router su: 'su root' failed"},
        FormatCase{"Rfc3164LocalTime", Format::Rfc3164, "CET-1", 13, "h", kInstant, "m", "c",
                   "<13>Dec 13 15:05:09 h m"}),
    test::NameOf{});

// A 300-character host is cut to exactly 255 characters, here in RFC 3164 output.
TEST(ForwardFormat, LongHostCutAt255) {
    const ZoneGuard zone("UTC0");
    std::string out;
    appendForwardMessage(Format::Rfc3164, ForwardedEvent{13, std::string(300, 'h'), kInstant, "m"}, "c", out);
    EXPECT_EQ(out, "<13>Dec 13 14:05:09 " + std::string(255, 'h') + " m");
}

// What this server makes of its own forwarded messages: the PRI, the host and the message come back
// as they went.
TEST(ForwardFormat, OwnDecoderReadsBothFormatsBack) {
    // CET-1 puts local time an hour ahead of UTC, so the round trip also covers a non-zero offset.
    const ZoneGuard zone("CET-1");
    for (const Format format : {Format::Rfc5424, Format::Rfc3164}) {
        std::string out;
        appendForwardMessage(format, ForwardedEvent{86, "gateway", kInstant, "sshd[42]: Accepted publickey"},
                             "collector1", out);
        DecodedDatagram decoded;
        // The decoder must accept the whole line. Its rfc5424 flag must then match the format that
        // was written, so each format is recognised as itself.
        ASSERT_TRUE(decodeDatagram(out, decoded)) << out;
        EXPECT_EQ(decoded.pri, 86u) << out;
        EXPECT_EQ(decoded.rfc5424, format == Format::Rfc5424) << out;
        const std::string message(decoded.message());
        // The decoded message begins with the host and a space, so host and text arrive together
        // in message().
        EXPECT_EQ(message.rfind("gateway ", 0), 0u) << message;
        EXPECT_NE(message.find("sshd[42]: Accepted publickey"), std::string::npos) << message;
        if (format == Format::Rfc5424) {
            EXPECT_NE(message.find("[kestrelpoint@32473 collector=\"collector1\"]"), std::string::npos)
                << message;
        }
    }
}

} // namespace
} // namespace kp
