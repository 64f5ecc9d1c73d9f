#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kp {

class StopSignal;

// Where an action's "forwardEvent" sends events: one connection per target and transport.
struct ForwardTarget {
    enum class Transport { Udp, Tcp, Tls, Relp };
    enum class Format { Rfc5424, Rfc3164 };

    std::string host; // a name or an address, IPv6 without brackets
    std::uint16_t port = 0;
    Transport transport = Transport::Tcp;
    Format format = Format::Rfc5424;
    std::string caFile;          // TLS: the trust (empty: the system's); RELP: TLS when set
    std::string certificateFile; // optional client certificate
    std::string keyFile;

    // "tcp://central.example:514", "relp://[::1]:2514": names the queue directory and the target
    // in status.json and on standard error. Two actions with the same key share one queue.
    [[nodiscard]] std::string key() const;
    bool operator==(const ForwardTarget&) const = default;
};

// One connection to a target, used by the target's forwarder thread only. Every wait ends within
// the connection's time-out or when `stop` is raised. Records are whole syslog messages without
// framing; the connection frames them (octet counting on TCP and TLS, one datagram each on UDP,
// one "syslog" command each on RELP).
class ForwardConnection {
public:
    virtual ~ForwardConnection() = default;

    // Resolves, connects and, for TLS, completes the handshake with the certificate checked against
    // the host name. False with error() set; never falls back to clear text.
    virtual bool connect() = 0;
    // Sends the records in order. False with error() set when the connection broke: the caller
    // closes it and sends again, from the oldest record not delivered, on a new one.
    virtual bool send(const std::vector<std::string>& records) = 0;
    // How many records handed to send() since connect() are delivered: for UDP, TCP and TLS those
    // whose bytes were written; for RELP those the target acknowledged (in order).
    [[nodiscard]] virtual std::uint64_t delivered() const = 0;
    // Ends the connection in order when idle: for RELP, waits for every acknowledgement; true when
    // every record sent is now delivered.
    virtual bool finish() = 0;
    // Why the last call failed, beginning with the target's key: "tls://central:6514: the server's
    // certificate is not trusted: hostname mismatch".
    [[nodiscard]] virtual const std::string& error() const = 0;

    static std::unique_ptr<ForwardConnection> create(const ForwardTarget& target, const StopSignal& stop,
                                                     int timeoutMs);
};

} // namespace kp
