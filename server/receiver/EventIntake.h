#pragma once

#include "Settings.h"
#include "actions/ActionDispatcher.h"
#include "daemon/SettingsSource.h"
#include "receiver/DatagramDecoder.h"
#include "receiver/DayFileCache.h"
#include "receiver/LossReport.h"
#include "receiver/MessageSink.h"
#include "receiver/StoreWriter.h"
#include "storesignal/StoreNotifier.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kp {

class ErrorReporter;
class HealthCounters;
class HostResolver;

// Turns received messages into events, a batch at a time: each message is decoded, filtered and,
// when accepted, becomes one store line; per batch the "Set" notifications are posted, then the
// lines go to the store writer, which appends them with one write under the day file's flock or,
// while the file is locked, keeps them in memory and tries again, then the accepted events go to
// the action dispatcher. One per receiving thread, used by that thread only; it owns its store
// writer and day cache, and shares the settings, the reporter, the notifier and the dispatcher,
// which every thread may call.
class EventIntake final : public MessageSink {
public:
    struct Config {
        std::string dataDirectory;
        // How often at most losses are reported after the first (tests shorten it).
        std::chrono::seconds lossInterval{60};
        // Where senders' names come from when hosts are displayed; without one the address stands.
        HostResolver* hostNames = nullptr;
        // Where received, filtered and stored messages are counted; none in most tests.
        HealthCounters* health = nullptr;
    };

    // Messages handled as one batch at most: one lock, one write and one signal for this many.
    static constexpr std::size_t kBatch = 256;
    // What waits for a locked day file at the owner's stop gets this long to be stored.
    static constexpr std::chrono::milliseconds kStorePatienceAtStop{2000};

    EventIntake(const SettingsSource& settings, ErrorReporter& reporter, StoreNotifier& notifier,
                ActionDispatcher* dispatcher, Config config);
    EventIntake(const EventIntake&) = delete;
    EventIntake& operator=(const EventIntake&) = delete;
    ~EventIntake() override;

    // Stores, announces and dispatches `messages`, kBatch at a time, then prints the loss reports
    // that are due. Never waits for a lock; allocates nothing per message.
    void take(std::span<const IncomingMessage> messages) override;

    // When, while nothing arrives, idle() is to be called next: soon while lines wait for a locked
    // day file, every second while a loss waits for its report, else never (none).
    [[nodiscard]] std::optional<std::chrono::milliseconds> idleInterval() const;
    // Tries again the lines that wait for a locked day file and prints the loss reports that are due.
    void idle();
    // At the owner's stop, after its last take(): lines waiting for a locked day file get `patience`,
    // what is still waiting then is lost, and every loss not told of yet is reported.
    void finish(std::chrono::milliseconds patience = kStorePatienceAtStop);

private:
    struct Slot {
        DecodedDatagram decoded;
        std::array<char, kAddressTextSize> address{};
        std::size_t addressLength = 0;
        std::array<char, kDateTextSize> date{};
        std::size_t dateLength = 0;
        std::string hostName; // the sender's name, when hosts are displayed and it is known
        std::string_view host;
        double instant = 0;
        bool accepted = false;

        [[nodiscard]] std::string_view addressText() const { return {address.data(), addressLength}; }
    };

    void takeBatch(std::span<const IncomingMessage> messages);
    void flushSegment(const Settings& settings, std::size_t from, std::size_t to);
    void lookUpHost(Slot& slot, std::size_t index);
    void reportLosses();

    const SettingsSource& settings_;
    ErrorReporter& reporter_;
    StoreNotifier& notifier_;
    ActionDispatcher* dispatcher_;
    Config config_;

    // Batch storage, allocated once.
    std::vector<Slot> slots_;
    DayFileCache days_;
    StoreWriter store_;
    std::string segmentPath_;
    std::string lines_;
    StoreNotificationBatch notifications_;
    LossReport lostEvents_; // accepted, but not written to the store
};

} // namespace kp
