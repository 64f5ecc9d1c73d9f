#pragma once

#include "forward/ForwardConnection.h"
#include "net/ClientStream.h"

#include <deque>

namespace kp {

// A target over TCP, or over TLS on TCP (Transport::Tls): each record octet-counted ("LEN SP MSG").
// A record counts as delivered once its last byte was written and the target's TCP acknowledged
// it (the send queue, SIOCOUTQ, no longer holds it), read after each write while the connection
// is whole. What our kernel still held when a connection broke is sent again on the next one,
// rather than lost with the connection. That says nothing of whether the target read what its
// kernel took, stored it, or will: a break still loses what the target's receive buffer held.
// When to stop waiting for a TLS 1.3 target's refusal of the client's certificate, after a
// handshake that began at `handshakeStart` (shared with RELP's own handshake check).
ClientStream::Clock::time_point refusalDeadline(ClientStream::Clock::time_point handshakeStart,
                                                ClientStream::Clock::time_point deadline);

class StreamForwardConnection final : public ForwardConnection {
public:
    StreamForwardConnection(ForwardTarget target, const StopSignal& stop, int timeoutMs);

    bool connect() override;
    bool send(const std::vector<std::string>& records) override;
    [[nodiscard]] std::uint64_t delivered() const override { return delivered_; }
    bool finish() override;
    [[nodiscard]] const std::string& error() const override { return error_; }

private:
    bool fail(const std::string& why);
    // Counts as delivered the written records the target's TCP has acknowledged.
    void settleAcknowledged();
    [[nodiscard]] ClientStream::Clock::time_point deadline() const;

    ForwardTarget target_;
    int timeoutMs_;
    const StopSignal& stop_;
    ClientStream stream_;
    std::uint64_t sent_ = 0;
    std::uint64_t delivered_ = 0;
    std::string buffer_;                       // the frames of one write
    std::vector<std::uint64_t> ends_;          // where each of them ends, in bytes written since connect()
    std::deque<std::uint64_t> unacknowledged_; // ends of written records not yet acknowledged
    std::string error_;
};

} // namespace kp
