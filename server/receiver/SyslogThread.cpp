#include "receiver/SyslogThread.h"

#include "EventFilter.h"
#include "Paths.h"
#include "StoreFormat.h"
#include "StoreSignal.h"
#include "daemon/ErrorReporter.h"
#include "receiver/HostName.h"

#include <arpa/inet.h>
#include <linux/sock_diag.h>
#include <netdb.h>
#include <poll.h>
#include <pthread.h>
#include <sys/resource.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

namespace kp {
namespace {

constexpr int kRetrySeconds = 3;
constexpr int kReceiveBufferBytes = 64 << 20;
// After a batch that emptied the socket, wait this long before the next receive so that a steady
// stream arrives in batches (one lock, one write, one signal for many datagrams) instead of one
// datagram at a time. Adds at most this much delay; the socket buffer holds what arrives meanwhile.
constexpr long kGatherMicroseconds = 1000;
constexpr int kReceiverNiceness = -10;
// What waits for a locked day file when the receiver stops gets this long to be stored.
constexpr std::chrono::milliseconds kStorePatienceAtStop{2000};
// What the socket holds when the receiver stops is stored, unless it takes longer than this.
constexpr std::chrono::milliseconds kDrainAtStop{1000};

double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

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

} // namespace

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
    : settings_(settings), reporter_(reporter), notifier_(notifier), dispatcher_(dispatcher),
      config_(std::move(config)), slots_(kBatch), buffers_(kBatch), headers_(kBatch), vectors_(kBatch),
      senders_(kBatch), days_(config_.dataDirectory),
      store_(reporter_, StoreWriter::kQueueLimit,
             [this](std::size_t count, const std::string& reason) { lostEvents_.add(count, reason); }),
      droppedDatagrams_(
          [](std::uint64_t lost, std::uint64_t total, bool first, const std::string& reason) {
              return "Failed to receive " + std::to_string(lost) + (first ? "" : " more") +
                     " syslog datagrams" + (first ? "" : " since the last report") + ": " + reason + " (" +
                     std::to_string(total) + " in all)";
          },
          config_.lossInterval),
      lostEvents_(
          [](std::uint64_t lost, std::uint64_t total, bool first, const std::string& reason) {
              return "Failed to store " + std::to_string(lost) +
                     (first ? " events in " : " more events since the last report, the last in ") + reason +
                     " (" + std::to_string(total) + " lost in all)";
          },
          config_.lossInterval) {
    for (std::size_t i = 0; i < kBatch; ++i) {
        vectors_[i] = iovec{buffers_[i].data(), buffers_[i].size()};
    }
    lines_.reserve(kBatch * 256);
    notifications_.reserve(kBatch * 256);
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

void SyslogThread::configureSocket(int fd) {
    // The kernel buffer is what absorbs a burst while the receiver is busy: as large as allowed.
    int size = kReceiveBufferBytes;
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size) != 0) {
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size); // capped at net.core.rmem_max
    }
    int effective = 0;
    socklen_t length = sizeof effective;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &effective, &length) != 0) {
        effective = 0;
    }
    reporter_.note("Receiving syslog on UDP port " + std::to_string(config_.port) + "; " +
                   describeReceiveBuffer(kReceiveBufferBytes, effective));
}

UniqueFd SyslogThread::bindSocket() {
    for (;;) {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP));
        std::string failure;
        if (!fd) {
            failure = "Failed to create the syslog socket: " + errorText();
        } else {
            // No SO_REUSEADDR: with it a second server binds the same port and silently takes every
            // datagram from the first. A port in use is reported and retried instead.
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_ANY);
            address.sin_port = htons(config_.port);
            if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
                configureSocket(fd.get());
                return fd;
            }
            failure = "Failed to bind UDP port " + std::to_string(config_.port) + ": " + errorText();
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
    UniqueFd socket = bindSocket();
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
        h.msg_namelen = sizeof(sockaddr_in);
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
    processBatch(count);
    for (std::size_t i = 0; i < count; ++i) {
        headers_[i].msg_hdr.msg_namelen = sizeof(sockaddr_in); // the kernel shortened it
    }
    readDropCounter(socket);
    reportLosses();
    return count;
}

bool SyslogThread::waitForDatagrams(int socket) {
    const bool lossesPending = droppedDatagrams_.pending() || lostEvents_.pending();
    pollfd fds[2] = {{socket, POLLIN, 0}, {stop_.fd(), POLLIN, 0}};
    // Lines waiting for a locked day file are tried again while nothing arrives; while losses wait
    // for their report, look again every second, so the count is reported when it has grown.
    int timeout = -1;
    if (store_.waiting()) {
        timeout = static_cast<int>(StoreWriter::kRetryInterval.count());
    } else if (lossesPending) {
        timeout = 1000;
    }
    const int ready = ::poll(fds, 2, timeout);
    if (ready > 0 && fds[1].revents != 0) {
        return false;
    }
    if (ready == 0) {
        store_.retry();
        readDropCounter(socket);
        reportLosses();
    }
    return true;
}

void SyslogThread::finishAtStop(int socket) {
    // Datagrams the kernel took before the stop were delivered as far as their senders know: store
    // them, unless the socket keeps filling for longer than the bound.
    const auto deadline = std::chrono::steady_clock::now() + kDrainAtStop;
    while (receiveBatch(socket) > 0 && std::chrono::steady_clock::now() < deadline) {
    }
    // Lines waiting for a locked day file get their last chance; what is lost is counted.
    store_.flush(kStorePatienceAtStop);
    readDropCounter(socket);
    // No later report will come: the losses not told of yet are told now.
    for (LossReport* losses : {&droppedDatagrams_, &lostEvents_}) {
        if (auto line = losses->remaining()) {
            reporter_.note(*line);
        }
    }
}

void SyslogThread::lookUpHost(Slot& slot, const sockaddr_in& sender, std::size_t index) {
    // One lookup per sender and batch: a burst from one device does not ask the resolver for every line.
    for (std::size_t j = 0; j < index; ++j) {
        if (slots_[j].accepted && senders_[j].sin_addr.s_addr == sender.sin_addr.s_addr) {
            slot.hostName = slots_[j].host;
            slot.host = slot.hostName;
            return;
        }
    }
    char name[NI_MAXHOST];
    sockaddr_in address = sender;
    address.sin_port = 0;
    // Whoever controls the sender's reverse zone chooses the answer: only a proper host name may
    // stand in the line, since a comma in it would shift the fields readers see.
    if (::getnameinfo(reinterpret_cast<const sockaddr*>(&address), sizeof address, name, sizeof name, nullptr,
                      0, NI_NAMEREQD) == 0 &&
        isValidHostName(name)) {
        slot.hostName.assign(name);
        slot.host = slot.hostName;
    } else {
        slot.host = std::string_view(slot.address.data(), slot.addressLength);
    }
}

void SyslogThread::processBatch(std::size_t count) {
    // One snapshot per batch: a reload takes effect with the next batch.
    const std::shared_ptr<const Settings> settings = settings_.snapshot();
    std::size_t segmentStart = 0;
    for (std::size_t i = 0; i < count; ++i) {
        Slot& slot = slots_[i];
        slot.accepted = false;
        const std::size_t length = std::min<std::size_t>(headers_[i].msg_len, kDatagramLimit);
        if (!decodeDatagram(std::string_view(buffers_[i].data(), length), slot.decoded)) {
            continue;
        }
        slot.instant = now();
        slot.addressLength = formatDottedAddress(senders_[i].sin_addr.s_addr, slot.address.data());
        const std::string_view address(slot.address.data(), slot.addressLength);
        const std::string_view message = slot.decoded.message();
        if (!isAccepted(*settings, MatchView{address, slot.decoded.priority, message})) {
            continue;
        }
        if (settings->bHostsDisplay) {
            lookUpHost(slot, senders_[i], i);
        } else {
            slot.host = address;
        }
        slot.dateLength = formatDateSeconds(slot.instant, slot.date.data());
        const std::string_view date(slot.date.data(), slot.dateLength);

        // The day comes from the exact instant; a batch that crosses midnight is written in two parts.
        if (!days_.sameDay(slot.instant) || lines_.empty()) {
            if (!lines_.empty()) {
                flushSegment(*settings, segmentStart, i);
            }
            segmentStart = i;
            segmentPath_ = days_.pathFor(slot.instant);
        }
        appendStoreLine(lines_, date, slot.decoded.priority, slot.host, message);
        notifications_.add(StoreChange::Kind::Set, date, slot.decoded.priority, slot.host, message);
        slot.accepted = true;
    }
    flushSegment(*settings, segmentStart, count);
}

void SyslogThread::flushSegment(const Settings& settings, std::size_t from, std::size_t to) {
    if (lines_.empty()) {
        return;
    }
    // Announced before written, in order; the notifier only queues.
    notifier_.post(std::move(notifications_));
    notifications_ = {};
    notifications_.reserve(lines_.size() + 16 * kBatch);
    // Never waits for a lock: the receiver goes on taking datagrams while a day file is held up.
    store_.write(segmentPath_, lines_,
                 static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), '\n')));
    lines_.clear();
    if (dispatcher_ != nullptr) {
        for (std::size_t i = from; i < to; ++i) {
            const Slot& slot = slots_[i];
            if (slot.accepted) {
                dispatcher_->dispatch(settings,
                                      AcceptedEvent{std::string_view(slot.address.data(), slot.addressLength),
                                                    slot.host, slot.decoded.priority, slot.decoded.message(),
                                                    slot.instant});
            }
        }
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
}

void SyslogThread::reportLosses() {
    // Rate-limited by the reports themselves: printed whole, with the count since the last one.
    for (LossReport* losses : {&droppedDatagrams_, &lostEvents_}) {
        if (auto line = losses->due(LossReport::Clock::now())) {
            reporter_.note(*line);
        }
    }
}

} // namespace kp
