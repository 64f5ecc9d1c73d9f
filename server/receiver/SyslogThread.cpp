#include "receiver/SyslogThread.h"

#include "Paths.h"
#include "daemon/ErrorReporter.h"
#include "health/HealthCounters.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>

namespace kp {
namespace {

constexpr int kRetrySeconds = 3;
constexpr int kReceiveBufferBytes = 64 << 20;
// After a batch that emptied the socket, wait this long before the next receive so that a steady
// stream arrives in batches (one lock, one write, one signal for many datagrams) instead of one
// datagram at a time. Adds at most this much delay; the socket buffer holds what arrives meanwhile.
constexpr long kGatherMicroseconds = 1000;
constexpr int kReceiverNiceness = -10;
// What the socket holds when the receiver stops is stored, unless it takes longer than this.
constexpr std::chrono::milliseconds kDrainAtStop{1000};

std::string errorText() {
    return std::strerror(errno);
}

// A buffer size for people: whole MiB, else MiB with one decimal, else KiB.
std::string sizeText(long long bytes) {
    constexpr long long kMiB = 1 << 20;
    if (bytes % kMiB == 0) {
        return std::to_string(bytes / kMiB) + " MiB";
    }
    if (bytes >= kMiB) {
        char text[32];
        std::snprintf(text, sizeof text, "%.1f MiB", static_cast<double>(bytes) / static_cast<double>(kMiB));
        return text;
    }
    return std::to_string((bytes + 512) / 1024) + " KiB";
}

// No SO_REUSEADDR: with it a second server binds the same port and silently takes every datagram
// from the first. A port in use is reported and retried instead.
bool bindTo(int fd, const sockaddr* address, socklen_t length, std::uint16_t port, std::string& failure) {
    if (::bind(fd, address, length) == 0) {
        return true;
    }
    const int error = errno;
    failure = "Failed to bind UDP port " + std::to_string(port) + ": " + errorText();
    errno = error; // the caller decides by it whether IPv4 alone is worth a try
    return false;
}

// A UDP socket bound to `port` on every address: one IPv6 socket that takes IPv4 datagrams too
// (as IPv4-mapped senders), or an IPv4 one where the host has no IPv6. Invalid, with `failure`
// said, when neither can be had.
UniqueFd bindUdp(std::uint16_t port, std::string& failure) {
    UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (fd) {
        const int dualStack = 0;
        if (::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack) != 0) {
            failure = "Failed to let the IPv6 syslog socket take IPv4: " + errorText();
            return {};
        }
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        if (bindTo(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address, port, failure)) {
            return fd;
        }
        if (errno != EADDRNOTAVAIL && errno != EAFNOSUPPORT) {
            return {};
        }
    } else if (errno != EAFNOSUPPORT) {
        failure = "Failed to create the syslog socket: " + errorText();
        return {};
    }
    // IPv6 is off on this host (ipv6.disable=1, or no IPv6 at all): IPv4 alone.
    fd = UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
    if (!fd) {
        failure = "Failed to create the syslog socket: " + errorText();
        return {};
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(port);
    if (bindTo(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address, port, failure)) {
        return fd;
    }
    return {};
}

} // namespace

std::string describeSocket(int fd, std::uint16_t port) {
    sockaddr_in6 address{};
    socklen_t length = sizeof address;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return "UDP port " + std::to_string(port);
    }
    // sin_port and sin6_port stand in the same place.
    const std::string portText = "UDP port " + std::to_string(ntohs(address.sin6_port));
    if (address.sin6_family == AF_INET) {
        return portText + " (IPv4 only)";
    }
    int ipv6Only = 0;
    socklen_t optionLength = sizeof ipv6Only;
    if (::getsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &ipv6Only, &optionLength) == 0 && ipv6Only != 0) {
        return portText + " (IPv6 only)";
    }
    return portText + " (IPv6 and IPv4)";
}

std::string describeReceiveBuffer(int asked, int reported) {
    // The kernel doubles what it grants, for its own bookkeeping, and reports the doubled figure.
    const long long granted = reported / 2;
    std::string text = "receive buffer: asked for " + sizeText(asked) + ", the kernel granted " +
                       sizeText(granted) + " (" + sizeText(reported) + " with its bookkeeping)";
    if (granted < asked) {
        text += "; net.core.rmem_max caps it where CAP_NET_ADMIN is missing";
    }
    return text;
}

std::uint16_t configuredSyslogPort(ErrorReporter& reporter) {
    const paths::PortChoice choice = paths::syslogPortChoice();
    if (!choice.rejected.empty()) {
        reporter.report("port", "Ignoring KESTRELPOINT_PORT \"" + choice.rejected +
                                    "\": not a port number from 1 to 65535; using UDP port " +
                                    std::to_string(choice.port));
    }
    return choice.port;
}

SyslogThread::SyslogThread(const SettingsSource& settings, ErrorReporter& reporter, StoreNotifier& notifier,
                           ActionDispatcher* dispatcher, Config config)
    : reporter_(reporter), config_(std::move(config)), buffers_(kBatch), headers_(kBatch), vectors_(kBatch),
      senders_(kBatch), messages_(kBatch), intake_(settings, reporter, notifier, dispatcher,
                                                   EventIntake::Config{.dataDirectory = config_.dataDirectory,
                                                                       .lossInterval = config_.lossInterval,
                                                                       .hostNames = config_.hostNames,
                                                                       .health = config_.health}),
      droppedDatagrams_(
          [](std::uint64_t lost, std::uint64_t total, bool first, const std::string& reason) {
              return "Failed to receive " + std::to_string(lost) + (first ? "" : " more") +
                     " syslog datagrams" + (first ? "" : " since the last report") + ": " + reason + " (" +
                     std::to_string(total) + " in all)";
          },
          config_.lossInterval) {
    for (std::size_t i = 0; i < kBatch; ++i) {
        vectors_[i] = iovec{buffers_[i].data(), buffers_[i].size()};
    }
}

SyslogThread::~SyslogThread() {
    stop();
}

void SyslogThread::start() {
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

void SyslogThread::stop() {
    stop_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void SyslogThread::configureSocket(int fd, bool handedIn) {
    const auto current = [fd] {
        int reported = 0;
        socklen_t length = sizeof reported;
        return ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &reported, &length) == 0 ? reported : 0;
    };
    // The kernel buffer is what absorbs a burst while the receiver is busy: as large as allowed.
    // Without CAP_NET_ADMIN, SO_RCVBUF is capped at net.core.rmem_max, which would shrink a larger
    // buffer systemd set on a socket it passed: such a socket is only ever grown.
    int size = kReceiveBufferBytes;
    if (current() / 2 < size && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0 &&
        !handedIn && ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size) != 0) {
        reporter_.note("Failed to set the syslog socket's receive buffer: " + errorText());
    }
    reporter_.note("Receiving syslog on " + describeSocket(fd, config_.port) +
                   (handedIn ? " (from systemd)" : "") + "; " +
                   describeReceiveBuffer(kReceiveBufferBytes, current()));
}

UniqueFd SyslogThread::bindSocket() {
    for (;;) {
        std::string failure;
        if (UniqueFd fd = bindUdp(config_.port, failure)) {
            configureSocket(fd.get(), false);
            return fd;
        }
        reporter_.report("bind", failure + "; retrying every " + std::to_string(kRetrySeconds) + " seconds");
        if (!stop_.waitFor(std::chrono::seconds(kRetrySeconds))) {
            return {};
        }
    }
}

void SyslogThread::run() {
    // Whatever the receiver does not take in time the kernel drops, silently for the sender: on a
    // busy host it gets the CPU before ordinary processes (when the process may raise priorities).
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kReceiverNiceness);
    ::pthread_setname_np(::pthread_self(), "kp-receiver");
    UniqueFd socket = std::move(config_.socket);
    if (socket) {
        configureSocket(socket.get(), true);
    } else {
        socket = bindSocket();
    }
    if (!socket) {
        return;
    }
    if (config_.bound) {
        config_.bound();
    }
    prepareHeaders();
    for (;;) {
        const std::size_t count = receiveBatch(socket.get());
        if (count == kBatch) {
            continue;
        }
        // After a batch that emptied the socket, gather for a moment so a steady stream arrives in
        // batches; with nothing received, wait for the socket.
        const bool running = count > 0 ? stop_.waitFor(std::chrono::microseconds(kGatherMicroseconds))
                                       : waitForDatagrams(socket.get());
        if (!running) {
            finishAtStop(socket.get());
            return;
        }
    }
}

void SyslogThread::prepareHeaders() {
    for (std::size_t i = 0; i < kBatch; ++i) {
        msghdr& h = headers_[i].msg_hdr;
        h = msghdr{};
        h.msg_name = &senders_[i];
        h.msg_namelen = sizeof(sockaddr_in6);
        h.msg_iov = &vectors_[i];
        h.msg_iovlen = 1;
    }
}

std::size_t SyslogThread::receiveBatch(int socket) {
    const int received = ::recvmmsg(socket, headers_.data(), kBatch, MSG_DONTWAIT, nullptr);
    if (received <= 0) {
        if (received < 0 && errno != EAGAIN && errno != EINTR) {
            reporter_.report("receive", "Failed to receive syslog datagrams: " + errorText() + ", ignoring");
        }
        return 0;
    }
    const auto count = static_cast<std::size_t>(received);
    for (std::size_t i = 0; i < count; ++i) {
        msghdr& h = headers_[i].msg_hdr;
        messages_[i] = IncomingMessage{
            std::string_view(buffers_[i].data(), std::min<std::size_t>(headers_[i].msg_len, kDatagramLimit)),
            static_cast<const sockaddr*>(h.msg_name), h.msg_namelen};
    }
    intake_.take(std::span<const IncomingMessage>(messages_.data(), count));
    for (std::size_t i = 0; i < count; ++i) {
        headers_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in6); // the kernel shortened it
    }
    readDropCounter(socket);
    reportDrops();
    return count;
}

bool SyslogThread::waitForDatagrams(int socket) {
    pollfd fds[2] = {{socket, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    // Lines waiting for a locked day file are tried again while nothing arrives; while losses wait
    // for their report, look again every second, so the count is reported when it has grown.
    std::optional<std::chrono::milliseconds> interval = intake_.idleInterval();
    if (droppedDatagrams_.pending()) {
        interval = std::min<std::chrono::milliseconds>(interval.value_or(std::chrono::seconds(1)),
                                                       std::chrono::seconds(1));
    }
    const int timeout = interval ? static_cast<int>(interval->count()) : -1;
    const int ready = ::poll(fds, 2, timeout);
    if (ready > 0 && fds[1].revents != 0) {
        return false;
    }
    if (ready == 0) {
        intake_.idle();
        readDropCounter(socket);
        reportDrops();
    }
    return true;
}

void SyslogThread::finishAtStop(int socket) {
    // Datagrams the kernel took before the stop were delivered as far as their senders know: store
    // them, unless the socket keeps filling for longer than the bound.
    const auto deadline = std::chrono::steady_clock::now() + kDrainAtStop;
    while (receiveBatch(socket) > 0 && std::chrono::steady_clock::now() < deadline) {
    }
    // Lines waiting for a locked day file get their last chance; what is lost is counted and told.
    intake_.finish();
    readDropCounter(socket);
    // No later report will come: the drops not told of yet are told now.
    if (auto line = droppedDatagrams_.remaining()) {
        reporter_.note(*line);
    }
}

void SyslogThread::readDropCounter(int socket) {
    // The socket's own count of datagrams dropped for want of room (what SO_RXQ_OVFL would attach to
    // every datagram, read once per batch instead).
    std::uint32_t info[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof info;
    if (::getsockopt(socket, SOL_SOCKET, SO_MEMINFO, info, &length) == 0 &&
        length > SK_MEMINFO_DROPS * sizeof(std::uint32_t)) {
        noteDrops(info[SK_MEMINFO_DROPS]);
    }
}

void SyslogThread::noteDrops(std::uint32_t drops) {
    if (drops == kernelDrops_) {
        return;
    }
    const std::uint32_t lost = drops - kernelDrops_; // the socket's counter wraps; so does this
    kernelDrops_ = drops;
    droppedDatagrams_.add(lost, "the socket buffer was full");
    if (config_.health != nullptr) {
        config_.health->addKernelDropped(lost);
    }
}

void SyslogThread::reportDrops() {
    // Rate-limited by the report itself: printed whole, with the count since the last one.
    if (auto line = droppedDatagrams_.due(LossReport::Clock::now())) {
        reporter_.note(*line);
    }
}

} // namespace kp
