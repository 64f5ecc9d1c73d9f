#pragma once

#include "actions/ActionDispatcher.h"
#include "receiver/DatagramDecoder.h"
#include "receiver/DayFileCache.h"
#include "receiver/LossReport.h"
#include "Settings.h"
#include "storesignal/StoreNotifier.h"
#include "receiver/StoreWriter.h"
#include "UniqueFd.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace kp {

class ErrorReporter;
class SettingsPipe;

// The start-up line's account of the socket buffer: what was `asked` for and what the kernel granted,
// given the figure it `reported` (double the grant), in MiB.
std::string describeReceiveBuffer(int asked, int reported);

// The syslog receiver: owns the UDP socket and takes datagrams in batches (recvmmsg). Each
// datagram is decoded, filtered and, when accepted, becomes one store line; per batch the "Set"
// notifications are posted, then the lines go to the store writer, which appends them with one
// write under the day file's flock or, while the file is locked, keeps them in memory and tries
// again, then the accepted events go to the action dispatcher. Created and started
// by SettingsPipe::startThreads; runs until stopped (tests) or the process ends.
class SyslogThread {
public:
    // `lossInterval`: how often at most losses are reported after the first (tests shorten it).
    SyslogThread(SettingsPipe& settingsPipe, StoreNotifier& notifier, ActionDispatcher* dispatcher,
                 std::uint16_t port, std::chrono::seconds lossInterval = std::chrono::seconds(60));
    SyslogThread(const SyslogThread&) = delete;
    SyslogThread& operator=(const SyslogThread&) = delete;
    // Stops and joins.
    ~SyslogThread();

    // Creates a receiver on the configured syslog port and starts run() on a thread of its own.
    static std::unique_ptr<SyslogThread> start(SettingsPipe& settingsPipe, StoreNotifier& notifier,
                                               ActionDispatcher* dispatcher);
    // Starts run() on a thread of its own.
    void startThread();

    // Binds the socket (retrying every few seconds), then receives until stop().
    void run();
    void stop();
    void join();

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
    void processBatch(std::size_t count);
    void flushSegment(const Settings& settings, std::size_t from, std::size_t to);
    void lookUpHost(Slot& slot, const sockaddr_in& sender, std::size_t index);
    void readDropCounter(int socket);
    void noteDrops(std::uint32_t drops);
    // Prints the loss reports that are due.
    void reportLosses();
    // Sleeps up to `microseconds`; true when stop() was called.
    bool pause(long microseconds);

    SettingsPipe& settingsPipe_;
    StoreNotifier& notifier_;
    ActionDispatcher* dispatcher_;
    ErrorReporter& reporter_;
    std::uint16_t port_;
    UniqueFd stopEvent_;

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
