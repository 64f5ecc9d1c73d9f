#pragma once

#include "ActionRecord.h"
#include "Settings.h"
#include "actions/ActionDispatcher.h"
#include "forward/ForwardQueue.h"
#include "forward/ForwardTargetStatus.h"
#include "forward/Forwarder.h"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kp {

class ErrorReporter;
class SettingsSource;

// The target an action's "forwardEvent" names: "host:port", "[v6-address]:port" or a host alone
// (the transport's port: 514 for UDP and TCP, 6514 for TLS, 2514 for RELP). None, with `error`, for
// a target without a host or with a port that is not 1 to 65535.
[[nodiscard]] std::optional<ForwardTarget> forwardTargetOf(const ForwardEventWork& work, std::string& error);

// A target's key as a directory name: every byte but letters, digits, '.' and '-' becomes '_'.
[[nodiscard]] std::string forwardDirectoryName(std::string_view key);

// The forwarding targets of the settings in force and their queues. The receiving threads stage the
// formatted events of a batch per target (stage(), per thread) and append them with one write per
// target at the batch's end (endBatch()); they never wait for a target, only for the queue's
// write into the page cache. A target starts (its queue in <data dir>/forward/<key>/ and its
// Forwarder thread) when a settings snapshot first names it, and stops when one no longer does;
// its queue stays on disk and goes on when a later snapshot names it again. Owned by the Daemon.
class Forwarding {
public:
    using QueueOpener =
        std::function<std::unique_ptr<ForwardQueue>(const std::string&, ForwardQueue::Limits, std::string&)>;

    struct Config {
        std::string dataDirectory;
        std::string collector; // this host's name, in the RFC 5424 SD element
        QueueOpener openQueue;
        Forwarder::ConnectionFactory connect;
        Forwarder::Options forwarder;
        // The snapshot in force, taken when a batch brings one not seen yet; none in most tests.
        const SettingsSource* settings = nullptr;
    };

    Forwarding(ErrorReporter& reporter, Config config);
    Forwarding(const Forwarding&) = delete;
    Forwarding& operator=(const Forwarding&) = delete;
    ~Forwarding();

    // Starts the targets `settings` names and stops the others.
    void update(std::shared_ptr<const Settings> settings);
    // The targets one event was staged for: an event that several actions forward to one target
    // goes there once. Kept by the caller for the event, on its stack.
    class EventTargets {
    public:
        [[nodiscard]] bool contains(const void* target) const {
            return std::find(seen_.begin(), seen_.begin() + static_cast<std::ptrdiff_t>(count_), target) !=
                   seen_.begin() + static_cast<std::ptrdiff_t>(count_);
        }
        // Past its room, a target is not remembered: the event may then go to it twice.
        void add(const void* target) {
            if (count_ < seen_.size()) {
                seen_[count_++] = target;
            }
        }

    private:
        std::array<const void*, 8> seen_{};
        std::size_t count_ = 0;
    };

    // A receiving thread: formats `event` for the "forwardEvent" of the action at `actionIndex` and
    // keeps it for the end of the batch, unless `targets` says it is kept for that target already.
    void stage(const Settings& settings, std::size_t actionIndex, const AcceptedEvent& event,
               EventTargets& targets);
    // A receiving thread: appends what it staged, one write per target.
    void endBatch();
    // Stops every forwarder: what they sent gets `grace` to be delivered; the queues are kept on disk.
    void stop(std::chrono::milliseconds grace = std::chrono::seconds(3));

    [[nodiscard]] std::vector<ForwardTargetStatus> status() const;

private:
    struct Channel;

    std::shared_ptr<Channel> channelLocked(const ForwardEventWork& work, std::uint64_t megabytes);
    void updateLocked(std::shared_ptr<const Settings> settings);
    void openLocked(Channel& channel);
    // A queue for `key` in <data dir>/forward/; null with `error` set when it cannot be opened.
    std::unique_ptr<ForwardQueue> openQueue(const std::string& key, std::uint64_t megabytes,
                                            std::string& error) const;
    void reportOpenError(const Channel& channel);

    // A queue update() opens outside mutex_.
    struct Opening {
        ForwardTarget target;
        std::string key;
        std::uint64_t megabytes = 0;
        std::unique_ptr<ForwardQueue> queue;
        std::string error;
    };

    ErrorReporter& reporter_;
    Config config_;
    std::mutex updateMutex_; // one update() at a time
    mutable std::mutex mutex_;
    std::condition_variable updated_; // updating_ went false
    bool updating_ = false;           // update() is opening queues for a snapshot not yet in force
    std::shared_ptr<const Settings> current_;
    std::vector<std::shared_ptr<Channel>> byAction_; // current_'s actions, null where none forwards
    std::map<std::string, std::shared_ptr<Channel>, std::less<>> channels_; // by key, every one seen
    int nextIndex_ = 1;
    bool stopped_ = false;
};

} // namespace kp
