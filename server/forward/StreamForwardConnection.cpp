#include "forward/StreamForwardConnection.h"

#include <algorithm>

namespace kp {

namespace {

// Frames gathered into one write: few system calls, and a bounded wait for each write.
constexpr std::size_t kWriteChunk = std::size_t{64} * 1024;

} // namespace

ClientStream::Clock::time_point refusalDeadline(ClientStream::Clock::time_point handshakeStart,
                                                ClientStream::Clock::time_point deadline) {
    // Twice the handshake's time covers the round trip of a refusal; never less than 50 ms, never
    // past the connection's time-out.
    const auto now = ClientStream::Clock::now();
    const auto wait =
        std::max<ClientStream::Clock::duration>(2 * (now - handshakeStart), std::chrono::milliseconds(50));
    return std::min(now + wait, deadline);
}

StreamForwardConnection::StreamForwardConnection(ForwardTarget target, const StopSignal& stop, int timeoutMs)
    : target_(std::move(target)), timeoutMs_(timeoutMs), stop_(stop), stream_(&stop) {}

ClientStream::Clock::time_point StreamForwardConnection::deadline() const {
    return ClientStream::Clock::now() + std::chrono::milliseconds(timeoutMs_);
}

bool StreamForwardConnection::fail(const std::string& why) {
    error_ = target_.key() + ": " + why;
    stream_.close();
    return false;
}

bool StreamForwardConnection::connect() {
    sent_ = 0;
    delivered_ = 0;
    unacknowledged_.clear();
    error_.clear();
    const auto by = deadline();
    if (!stream_.connect(target_.host, target_.port, by)) {
        return fail("cannot connect: " + stream_.error());
    }
    if (target_.transport != ForwardTarget::Transport::Tls) {
        return true;
    }
    const auto handshake = ClientStream::Clock::now();
    if (!stream_.startTls(target_.host, by, {target_.caFile, target_.certificateFile, target_.keyFile})) {
        return fail(stream_.error());
    }
    // A refusal of our certificate comes about a round trip after the handshake; records written
    // before it would count as delivered and be lost.
    if (!stream_.awaitTlsRefusal(refusalDeadline(handshake, by))) {
        return fail(stream_.error());
    }
    return true;
}

bool StreamForwardConnection::send(const std::vector<std::string>& records) {
    if (!stream_.isOpen()) {
        return fail("not connected");
    }
    // A target that closed its side never reads what follows: fail before writing into the void.
    // (Writes to a connection the peer has closed succeed until its reset arrives.)
    if (stream_.peerClosed()) {
        return fail("the target closed the connection");
    }
    std::size_t next = 0;
    while (next < records.size()) {
        buffer_.clear();
        ends_.clear();
        std::uint64_t end = stream_.bytesWritten();
        while (next < records.size() &&
               (buffer_.empty() || buffer_.size() + records[next].size() < kWriteChunk)) {
            const std::string& record = records[next++];
            const std::string length = std::to_string(record.size());
            buffer_.append(length).append(1, ' ').append(record);
            end += length.size() + 1 + record.size();
            ends_.push_back(end);
        }
        sent_ += ends_.size();
        if (!stream_.writeAll(buffer_, deadline())) {
            // Nothing more counts once the connection failed: after a reset the kernel's send
            // queue reads empty, whatever it held.
            return fail("cannot send: " + stream_.error());
        }
        unacknowledged_.insert(unacknowledged_.end(), ends_.begin(), ends_.end());
        settleAcknowledged();
    }
    return true;
}

void StreamForwardConnection::settleAcknowledged() {
    // A peer that has closed its side may have dropped what its kernel acknowledged: count nothing.
    const std::optional<std::uint64_t> queued = stream_.unacknowledgedBytes();
    if (!queued || stream_.peerClosed()) {
        return;
    }
    const std::uint64_t written = stream_.bytesWritten();
    const std::uint64_t acknowledged = written > *queued ? written - *queued : 0;
    while (!unacknowledged_.empty() && unacknowledged_.front() <= acknowledged) {
        unacknowledged_.pop_front();
        ++delivered_;
    }
}

bool StreamForwardConnection::finish() {
    // Idle: wait (a few round trips, at most the time-out) for the target's TCP to acknowledge the
    // rest, so that closing loses nothing our kernel still held.
    const auto by = deadline();
    settleAcknowledged();
    while (!unacknowledged_.empty() && stream_.isOpen() && !stream_.peerClosed() &&
           ClientStream::Clock::now() < by) {
        if (!stop_.waitFor(std::chrono::milliseconds(2))) {
            break;
        }
        settleAcknowledged();
    }
    const bool closedByPeer = stream_.isOpen() && stream_.peerClosed();
    stream_.close();
    if (delivered_ == sent_) {
        return true;
    }
    // What follows: a new connection sends these again.
    error_ = target_.key() + ": " + std::to_string(sent_ - delivered_) + " records were not acknowledged " +
             (closedByPeer ? std::string("before the target closed the connection")
                           : std::string("within the time-out"));
    return false;
}

} // namespace kp
