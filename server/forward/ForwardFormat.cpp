/*
 * Builds one syslog line per forwarded event in RFC 5424 or RFC 3164 form, appending to a caller's
 * string. appendForwardMessage() runs the PRI, timestamp and host helpers in order and then adds
 * the message text; timestamps are taken in the server's local time zone, and RFC 5424 lines also
 * carry a structured-data element naming the collector.
 */
#include "forward/ForwardFormat.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <ctime>

namespace kp {
namespace {

constexpr std::size_t kHostLimit = 255; // RFC 5424's HOSTNAME

void appendPri(const ForwardedEvent& event, std::string& out) {
    // A missing PRI or one above 191, the highest facility 23 with severity 7, is replaced by
    // kDefaultForwardPri.
    const std::uint32_t pri = event.pri && *event.pri <= 191 ? *event.pri : kDefaultForwardPri;
    char digits[8];
    const auto end = std::to_chars(digits, digits + sizeof digits, pri).ptr;
    out += '<';
    out.append(digits, end);
    out += '>';
}

void appendHost(std::string_view host, std::string& out) {
    if (host.empty()) {
        // A single dash is the syslog nil value for an absent host.
        out += '-';
        return;
    }
    host = host.substr(0, kHostLimit);
    for (const char c : host) {
        const auto byte = static_cast<unsigned char>(c);
        // Spaces, control bytes and non-ASCII bytes become '_', so a host never splits the header
        // fields.
        out += byte > 0x20 && byte < 0x7F ? c : '_';
    }
}

// The instant split into local broken-down time and microseconds, rounded to the nearest.
struct LocalInstant {
    std::tm tm{};
    long micros = 0;
};

LocalInstant localInstant(double instant) {
    double whole = std::floor(instant);
    // Rounding can reach a full second: 10.9999996 gives 999999.6, rounded to 1000000, which
    // carries to 11 seconds and 0 microseconds.
    long micros = std::lround((instant - whole) * 1e6);
    if (micros >= 1000000) {
        whole += 1;
        micros -= 1000000;
    }
    LocalInstant local;
    const auto seconds = static_cast<std::time_t>(whole);
    ::localtime_r(&seconds, &local.tm);
    local.micros = micros;
    return local;
}

void appendRfc3339(double instant, std::string& out) {
    const LocalInstant local = localInstant(instant);
    // tm_gmtoff is seconds east of UTC: 19800 gives 330 minutes, written +05:30; -18000 gives
    // -05:00.
    const long offsetMinutes = local.tm.tm_gmtoff / 60;
    const long offset = offsetMinutes < 0 ? -offsetMinutes : offsetMinutes;
    char text[48];
    const int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%06ld%c%02ld:%02ld",
                                local.tm.tm_year + 1900, local.tm.tm_mon + 1, local.tm.tm_mday,
                                local.tm.tm_hour, local.tm.tm_min, local.tm.tm_sec, local.micros,
                                offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    out.append(text, static_cast<std::size_t>(n));
}

void appendRfc3164Time(double instant, std::string& out) {
    static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                              "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    // Whole seconds, truncated: the format has no fraction.
    const auto seconds = static_cast<std::time_t>(std::floor(instant));
    std::tm tm{};
    ::localtime_r(&seconds, &tm);
    char text[24];
    // %2d pads single-digit days with a space, as in "Mar  5".
    const int n = std::snprintf(text, sizeof text, "%s %2d %02d:%02d:%02d", kMonths[tm.tm_mon], tm.tm_mday,
                                tm.tm_hour, tm.tm_min, tm.tm_sec);
    out.append(text, static_cast<std::size_t>(n));
}

} // namespace

std::string escapeSdParamValue(std::string_view value) {
    std::string escaped;
    escaped.reserve(value.size());
    for (const char c : value) {
        // Quote, backslash and closing bracket are the three characters RFC 5424 requires escaped
        // in a parameter value.
        if (c == '"' || c == '\\' || c == ']') {
            escaped += '\\';
        }
        escaped += c;
    }
    return escaped;
}

void appendForwardMessage(ForwardTarget::Format format, const ForwardedEvent& event,
                          std::string_view collector, std::string& out) {
    appendPri(event, out);
    if (format == ForwardTarget::Format::Rfc3164) {
        appendRfc3164Time(event.instant, out);
        out += ' ';
        appendHost(event.host, out);
    } else {
        out += "1 ";
        appendRfc3339(event.instant, out);
        out += ' ';
        appendHost(event.host, out);
        // APP-NAME, PROCID and MSGID are each the nil value.
        out += " - - - [";
        out += kCollectorSdId;
        out += " collector=\"";
        out += escapeSdParamValue(collector);
        out += "\"]";
    }
    out += ' ';
    out += event.message;
}

} // namespace kp
