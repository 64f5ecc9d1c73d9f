#pragma once

#include "Settings.h"
#include "UniqueFd.h"
#include "actions/ActionDispatcher.h"
#include "daemon/SettingsSource.h"
#include "daemon/StopSignal.h"
#include "receiver/DatagramDecoder.h"
#include "receiver/DayFileCache.h"
#include "receiver/LossReport.h"
#include "receiver/StoreWriter.h"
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

// The start-up line's account of the socket buffer: what was `asked` for and what the kernel granted,
// given the figure it `reported` (double the grant), in MiB.
std::string describeReceiveBuffer(int asked, int reported);

// The syslog receiver: owns the UDP socket and takes datagrams in batches (recvmmsg). Each
// datagram is decoded, filtered and, when accepted, becomes one store line; per batch the "Set"
// notifications are posted, then the lines go to the store writer, which appends them with one
// write under the day file's flock or, while the file is locked, keeps them in memory and tries
// again, then the accepted events go to the action dispatcher. Owned by the Daemon, which stops
// it first; runs on a thread of its own between start() and stop().
class SyslogThread {
public:
    struct Config {
        std::string dataDirectory;
        std::uint16_t port = 514;
        // Called on the receiver's thread once the socket is bound.
        std::function<void()> bound{};
        // How often at most losses are reported after the first (tests shorten it).
        std::chrono::seconds lossInterval{60};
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

    static constexpr std::size_t kBatch = 256;

private:
    struct Slot {
        DecodedDatagram decoded;
        std::array<char, kAddressTextSize> address{};
        std::size_t addressLength = 0;
        std::array<char, kDateTextSize> date{};
        std::size_t dateLength = 0;
        std::string hostName; // reverse lookup result, when hosts are displayed
        std::string_view host;
        double instant = 0;
        bool accepted = false;
    };

    [[nodiscard]] UniqueFd bindSocket();
    void configureSocket(int fd);
    void prepareHeaders();
    // Receives one batch and stores it; the count received (0 when nothing was there).
    std::size_t receiveBatch(int socket);
    // Waits for datagrams or a stop, retrying held lines and reporting losses meanwhile; false on stop.
    bool waitForDatagrams(int socket);
    // At a stop: stores what the socket holds and what waits for a locked day file, each within
    // a bound, and reports the losses not reported yet.
    void finishAtStop(int socket);
    void processBatch(std::size_t count);
    void flushSegment(const Settings& settings, std::size_t from, std::size_t to);
    void lookUpHost(Slot& slot, const sockaddr_in& sender, std::size_t index);
    void readDropCounter(int socket);
    void noteDrops(std::uint32_t drops);
    // Prints the loss reports that are due.
    void reportLosses();

    const SettingsSource& settings_;
    ErrorReporter& reporter_;
    StoreNotifier& notifier_;
    ActionDispatcher* dispatcher_;
    Config config_;
    StopSignal stop_;

    // Batch storage, allocated once.
    std::vector<Slot> slots_;
    std::vector<std::array<char, kDatagramLimit>> buffers_;
    std::vector<mmsghdr> headers_;
    std::vector<iovec> vectors_;
    std::vector<sockaddr_in> senders_;

    DayFileCache days_;
    StoreWriter store_;
    std::string segmentPath_;
    std::string lines_;
    StoreNotificationBatch notifications_;
    std::uint32_t kernelDrops_ = 0;
    LossReport droppedDatagrams_; // by the kernel, for want of room in the socket buffer
    LossReport lostEvents_;       // accepted, but not written to the store

    std::thread thread_;
};

} // namespace kp
