/*
 * Sends each record as one UDP datagram through a socket connected to the first resolved address
 * that accepts it. connect() resets the delivered count and must come before send(); send() hands
 * records to the kernel in batches with sendmmsg and counts every datagram the kernel took as
 * delivered. When the send buffer is full, it waits on poll for room or for the stop signal. Any
 * failure closes the socket, so later sends fail until connect() runs again.
 */
#include "forward/UdpForwardConnection.h"

#include "daemon/StopSignal.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>

namespace kp {

namespace {

// Lets the unique_ptr own getaddrinfo's list and free it on every return from connect().
struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// The largest UDP payload over IPv4; a longer record is cut there rather than refused for ever.
constexpr std::size_t kMaxDatagram = 65507;
// Datagrams handed to the kernel per sendmmsg call.
constexpr std::size_t kBatch = 64;

} // namespace

UdpForwardConnection::UdpForwardConnection(ForwardTarget target, const StopSignal& stop, int timeoutMs)
    : target_(std::move(target)), stop_(stop), timeoutMs_(timeoutMs) {}

bool UdpForwardConnection::fail(const std::string& why) {
    error_ = target_.key() + ": " + why;
    fd_.reset();
    return false;
}

bool UdpForwardConnection::connect() {
    fd_.reset();
    delivered_ = 0;
    error_.clear();
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(target_.port);
    if (const int rc = ::getaddrinfo(target_.host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return fail(std::string("cannot resolve the name: ") + ::gai_strerror(rc));
    }
    const std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    std::string why = "no address";
    // Tries the addresses in order and keeps the first that connects; when none does, the errno of
    // the last failure names the cause.
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        UniqueFd fd(::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol));
        if (fd && ::connect(fd.get(), a->ai_addr, a->ai_addrlen) == 0) {
            fd_ = std::move(fd);
            return true;
        }
        why = std::strerror(errno);
    }
    return fail(why);
}

bool UdpForwardConnection::send(const std::vector<std::string>& records) {
    if (!fd_) {
        return fail("not connected");
    }
    std::size_t next = 0;
    // An ICMP "port unreachable" for an earlier datagram fails the next send once; only a second
    // refusal in a row breaks the connection.
    int refusals = 0;
    while (next < records.size()) {
        // For 150 records the batches hold 64, 64 and then 22.
        const std::size_t count = std::min(kBatch, records.size() - next);
        iovec iov[kBatch];
        mmsghdr messages[kBatch] = {};
        for (std::size_t i = 0; i < count; ++i) {
            const std::string& record = records[next + i];
            iov[i].iov_base = const_cast<char*>(record.data());
            iov[i].iov_len = std::min(record.size(), kMaxDatagram);
            messages[i].msg_hdr.msg_iov = &iov[i];
            messages[i].msg_hdr.msg_iovlen = 1;
        }
        // The kernel may take fewer than count; next advances only by what it took, so the rest go
        // out on the next pass.
        const int sent = ::sendmmsg(fd_.get(), messages, static_cast<unsigned>(count), MSG_NOSIGNAL);
        if (sent > 0) {
            next += static_cast<std::size_t>(sent);
            delivered_ += static_cast<std::uint64_t>(sent);
            refusals = 0;
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        // The first refusal retries the same batch. Because any progress resets the counter, only
        // two refusals in a row fail.
        if (errno == ECONNREFUSED && ++refusals < 2) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return fail(std::string("send failed: ") + std::strerror(errno));
        }
        // Waits up to timeoutMs_ for room; the stop signal is checked first. Room, or an
        // interrupted poll, loops back to retry the batch.
        pollfd p[2] = {{fd_.get(), POLLOUT, 0}, {stop_.fd(), POLLIN, 0}};
        const int ready = ::poll(p, 2, timeoutMs_);
        if (ready > 0 && p[1].revents != 0) {
            return fail("the server is stopping");
        }
        if (ready == 0) {
            return fail("timed out");
        }
        if (ready < 0 && errno != EINTR) {
            return fail(std::string("poll failed: ") + std::strerror(errno));
        }
    }
    return true;
}

// UDP gives no acknowledgement to wait for, so finishing only closes the socket and always
// succeeds.
bool UdpForwardConnection::finish() {
    fd_.reset();
    return true;
}

} // namespace kp
