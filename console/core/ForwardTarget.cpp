#include "core/ForwardTarget.h"

#include <arpa/inet.h>

#include <algorithm>
#include <array>

namespace kp::forward_target {
namespace {

bool isIpv6(QString address) {
    // A link-local address may name its interface: "fe80::1%eth0".
    if (const qsizetype zone = address.indexOf(QLatin1Char('%')); zone > 0) {
        address.truncate(zone);
    }
    std::array<unsigned char, 16> bytes{};
    return inet_pton(AF_INET6, address.toLatin1().constData(), bytes.data()) == 1;
}

// Letters, digits, dots, hyphens and underscores make host names and IPv4 addresses; colons,
// brackets and a zone's "%" the IPv6 addresses and the port. Anything else (a scheme's "//", a
// path, a blank) means the text is no target.
bool hasOnlyTargetCharacters(const QString& target) {
    static const QString kPunctuation = QStringLiteral(".-_:[]%");
    for (const QChar c : target) {
        if (!c.isLetterOrNumber() && !kPunctuation.contains(c)) {
            return false;
        }
    }
    return true;
}

bool isHexDigit(QChar c) {
    return (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
           (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
}

bool isPort(const QString& text) {
    if (text.isEmpty() || text.size() > 5) {
        return false;
    }
    for (const QChar c : text) {
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) {
            return false;
        }
    }
    const int port = text.toInt();
    return port >= 1 && port <= 65535;
}

} // namespace

Problem check(const QString& typed) {
    const QString target = typed.trimmed();
    if (target.isEmpty()) {
        return Problem::Empty;
    }
    if (!hasOnlyTargetCharacters(target)) {
        return Problem::BadHost;
    }
    if (target.startsWith(QLatin1Char('['))) {
        const qsizetype close = target.indexOf(QLatin1Char(']'));
        if (close < 0) {
            return Problem::BadAddress;
        }
        const QString address = target.mid(1, close - 1);
        const QString rest = target.mid(close + 1);
        if (address.isEmpty()) {
            return Problem::NoHost;
        }
        if (!isIpv6(address)) {
            return Problem::BadAddress;
        }
        if (rest.isEmpty()) {
            return Problem::None;
        }
        if (!rest.startsWith(QLatin1Char(':'))) {
            return Problem::BadAddress;
        }
        return isPort(rest.mid(1)) ? Problem::None : Problem::BadPort;
    }
    const qsizetype colons = target.count(QLatin1Char(':'));
    if (colons > 1) {
        // Without brackets, a port cannot be told from the address's last group.
        if (isIpv6(target)) {
            return Problem::None;
        }
        // "central.example:514:515" is a host whose port is not one; "fe80::zz" a bad address.
        const QString first = target.left(target.indexOf(QLatin1Char(':')));
        const bool hexGroup = std::all_of(first.begin(), first.end(), [](QChar c) { return isHexDigit(c); });
        return hexGroup ? Problem::BadAddress : Problem::BadPort;
    }
    const qsizetype colon = target.indexOf(QLatin1Char(':'));
    const QString host = colon < 0 ? target : target.left(colon);
    if (host.isEmpty()) {
        return Problem::NoHost;
    }
    if (host.contains(QLatin1Char('[')) || host.contains(QLatin1Char(']')) ||
        host.contains(QLatin1Char('%'))) {
        return Problem::BadHost;
    }
    if (colon >= 0 && !isPort(target.mid(colon + 1))) {
        return Problem::BadPort;
    }
    return Problem::None;
}

int defaultPort(const QString& transport) {
    if (transport == QLatin1String("tls")) {
        return 6514;
    }
    if (transport == QLatin1String("relp")) {
        return 2514;
    }
    return 514;
}

} // namespace kp::forward_target
