#pragma once

#include "UniqueFd.h"
#include "actions/ActionDispatcher.h"
#include "daemon/SettingsSource.h"
#include "daemon/StopSignal.h"
#include "receiver/DatagramDecoder.h"
#include "receiver/EventIntake.h"
#include "receiver/HostResolver.h"
#include "receiver/LossReport.h"
#include "storesignal/StoreNotifier.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kp {

class ErrorReporter;

// The syslog port: KESTRELPOINT_PORT when set to a port number, else 514. A value that is no port
// number is reported and the default used.
std::uint16_t configuredSyslogPort(ErrorReporter& reporter);

// The start-up line's account of the socket `fd`: "UDP port N" and the families it takes, e.g.
// "UDP port 514 (IPv6 and IPv4)"; `port` when the socket cannot be asked.
std::string describeSocket(int fd, std::uint16_t port);

// The start-up line's account of the socket buffer: what was `asked` for and what the kernel granted,
// given the figure it `reported` (double the grant), in MiB.
std::string describeReceiveBuffer(int asked, int reported);

// The syslog receiver: owns the UDP socket (one for IPv6 and IPv4 alike, an IPv4 one on a host
// without IPv6), takes datagrams in batches (recvmmsg) and hands each
// batch to its EventIntake, which stores, announces and dispatches it; counts what the kernel
// drops for want of room. Owned by the Daemon, which stops it first; runs on a thread of its own
// between start() and stop().
class SyslogThread {
public:
    struct Config {
        std::string dataDirectory;
        std::uint16_t port = 514;
        // Called on the receiver's thread once the socket is bound.
        std::function<void()> bound{};
        // How often at most losses are reported after the first (tests shorten it).
        std::chrono::seconds lossInterval{60};
        // A bound datagram socket handed in (by systemd's socket activation); when valid the
        // receiver uses it instead of binding its own, and `port` only names it in messages.
        UniqueFd socket{};
        // Where senders' names come from when hosts are displayed; without one the address stands.
        HostResolver* hostNames = nullptr;
        // Where the messages and the kernel's drops are counted; none in most tests.
        HealthCounters* health = nullptr;
    };

    SyslogThread(const SettingsSource& settings, ErrorReporter& reporter, StoreNotifier& notifier,
                 ActionDispatcher* dispatcher, Config config);
    SyslogThread(const SyslogThread&) = delete;
    SyslogThread& operator=(const SyslogThread&) = delete;
    // Stops and joins.
    ~SyslogThread();

    // Starts run() on a thread of its own.
    void start();
    // Ends the receive loop and joins: the datagrams the socket holds at that moment are stored
    // first, and lines waiting for a locked day file get a last chance.
    void stop();

    // Binds the socket (retrying every few seconds), then receives until stop().
    void run();

    static constexpr std::size_t kBatch = EventIntake::kBatch;

private:
    [[nodiscard]] UniqueFd bindSocket();
    // Enlarges the socket's buffer and says on which port and families it receives.
    // Grows the socket's receive buffer as far as allowed and says what it got. A socket handed in
    // keeps a buffer its maker set larger than this process may (systemd's ReceiveBuffer=).
    void configureSocket(int fd, bool handedIn);
    void prepareHeaders();
    // Receives one batch and stores it; the count received (0 when nothing was there).
    std::size_t receiveBatch(int socket);
    // Waits for datagrams or a stop, retrying held lines and reporting losses meanwhile; false on stop.
    bool waitForDatagrams(int socket);
    // At a stop: stores what the socket holds and what waits for a locked day file, each within
    // a bound, and reports the losses not reported yet.
    void finishAtStop(int socket);
    void readDropCounter(int socket);
    void noteDrops(std::uint32_t drops);
    // Prints the report of dropped datagrams when it is due.
    void reportDrops();

    ErrorReporter& reporter_;
    Config config_;
    StopSignal stop_;

    // Batch storage, allocated once.
    std::vector<std::array<char, kDatagramLimit>> buffers_;
    std::vector<mmsghdr> headers_;
    std::vector<iovec> vectors_;
    std::vector<sockaddr_in6> senders_; // room for a sender of either family
    std::vector<IncomingMessage> messages_;

    EventIntake intake_;
    std::uint32_t kernelDrops_ = 0;
    LossReport droppedDatagrams_; // by the kernel, for want of room in the socket buffer

    std::thread thread_;
};

} // namespace kp
