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
    : target_(std::move(target)), timeoutMs_(timeoutMs), stream_(&stop) {}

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
        const bool written = stream_.writeAll(buffer_, deadline());
        const std::uint64_t total = stream_.bytesWritten();
        delivered_ += static_cast<std::uint64_t>(
            std::count_if(ends_.begin(), ends_.end(), [total](std::uint64_t e) { return e <= total; }));
        if (!written) {
            return fail("cannot send: " + stream_.error());
        }
    }
    return true;
}

bool StreamForwardConnection::finish() {
    stream_.close();
    return delivered_ == sent_;
}

} // namespace kp
