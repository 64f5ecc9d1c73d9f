/*
 * Maps the configured forward actions onto channels, one per target key, each with an on-disk
 * queue and a Forwarder thread, and lets receiving threads feed those queues. update() opens the
 * queues a new settings snapshot needs outside mutex_, then installs them and rebuilds byAction_
 * through updateLocked(), which stops the forwarders of targets no longer named. Receiving threads
 * call stage() for each accepted event, formatting it into a thread-local buffer per channel, then
 * endBatch(), which hands each buffer to its queue as one append.
 */
#include "forward/Forwarding.h"

#include "daemon/ErrorReporter.h"
#include "daemon/SettingsSource.h"
#include "forward/ForwardFormat.h"

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>

namespace kp {

// A channel stays in channels_ when a reload stops its forwarder, so a later snapshot naming the
// target again resumes from the same queue.
struct Forwarding::Channel {
    ForwardTarget target;
    std::string key;
    // Taken from the snapshot that first created the channel; later snapshots do not change it.
    std::uint64_t megabytes = 0;
    // Set once, before any batch stages for this channel; null while the directory cannot be used.
    std::unique_ptr<ForwardQueue> queue;
    std::unique_ptr<Forwarder> forwarder;   // running while named
    std::atomic<std::uint64_t> unqueued{0}; // staged while the queue could not be opened
    std::string openError;
};

namespace {

// What one receiving thread staged in its current batch, per channel.
struct Staged {
    std::shared_ptr<void> owner; // keeps the channel, and so its queue, alive
    // Read when the entry is made; null means the batch's events are counted in unqueued instead
    // of appended.
    ForwardQueue* queue = nullptr;
    std::atomic<std::uint64_t>* unqueued = nullptr;
    std::string key;
    // The channel's records of this batch, back to back; ends holds the offset just past each one.
    std::string bytes;
    std::vector<std::size_t> ends;
};

// Filled by stage() and emptied by endBatch() on the same thread, so no lock guards it; each owner
// keeps its channel alive until the batch ends.
thread_local std::vector<Staged> t_staged;

std::uint64_t megabytesOf(const Settings& settings) {
    return static_cast<std::uint64_t>(std::max<std::int64_t>(1, settings.iForwardQueueMegabytes));
}

std::uint16_t defaultPort(ForwardTarget::Transport transport) {
    switch (transport) {
    case ForwardTarget::Transport::Tls:
        return 6514;
    case ForwardTarget::Transport::Relp:
        return 2514;
    default:
        return 514;
    }
}

} // namespace

std::optional<ForwardTarget> forwardTargetOf(const ForwardEventWork& work, std::string& error) {
    ForwardTarget target;
    // Any transport other than udp, tls or relp is TCP, and any format other than rfc3164 is RFC
    // 5424.
    target.transport = work.Transport == "udp"    ? ForwardTarget::Transport::Udp
                       : work.Transport == "tls"  ? ForwardTarget::Transport::Tls
                       : work.Transport == "relp" ? ForwardTarget::Transport::Relp
                                                  : ForwardTarget::Transport::Tcp;
    target.format =
        work.Format == "rfc3164" ? ForwardTarget::Format::Rfc3164 : ForwardTarget::Format::Rfc5424;
    target.caFile = work.CA;
    target.certificateFile = work.Certificate;
    target.keyFile = work.Key;
    std::string_view text = work.Target;
    std::string_view port;
    // "[::1]:6514" gives host "::1" and port "6514"; "[::1]" alone keeps the transport's default
    // port.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            error = "no ']' after the IPv6 address";
            return std::nullopt;
        }
        target.host = text.substr(1, close - 1);
        const std::string_view rest = text.substr(close + 1);
        if (!rest.empty()) {
            if (rest.front() != ':') {
                error = "something other than ':port' after the IPv6 address";
                return std::nullopt;
            }
            port = rest.substr(1);
        }
    } else if (const auto colon = text.rfind(':');
               colon != std::string_view::npos && text.find(':') == colon) {
        // Exactly one colon: "central.example:514" splits into host and port. Text with several
        // colons and no brackets is taken whole as an IPv6 host.
        target.host = text.substr(0, colon);
        port = text.substr(colon + 1);
    } else {
        target.host = text; // a host alone, or an IPv6 address without brackets and port
    }
    if (target.host.empty()) {
        error = "no host";
        return std::nullopt;
    }
    target.port = defaultPort(target.transport);
    // A trailing ':' with no digits still goes through the check, so "host:" fails as an empty
    // port instead of taking the default.
    if (!port.empty() || text.ends_with(':')) {
        unsigned value = 0;
        const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
        // from_chars must consume the whole text, so "51x" or "+514" fail, and 0 or 70000 is out
        // of range.
        if (ec != std::errc{} || end != port.data() + port.size() || value < 1 || value > 65535) {
            error = "the port \"" + std::string(port) + "\" is not a number from 1 to 65535";
            return std::nullopt;
        }
        target.port = static_cast<std::uint16_t>(value);
    }
    return target;
}

std::string forwardDirectoryName(std::string_view key) {
    std::string name(key);
    for (char& c : name) {
        const bool kept = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                          c == '.' || c == '-';
        if (!kept) {
            c = '_';
        }
    }
    return name;
}

Forwarding::Forwarding(ErrorReporter& reporter, Config config)
    : reporter_(reporter), config_(std::move(config)) {}

Forwarding::~Forwarding() {
    stop(std::chrono::milliseconds(0));
}

void Forwarding::update(std::shared_ptr<const Settings> settings) {
    // One update at a time; the queues it needs are opened outside mutex_, since opening one that a
    // target left on disk reads it through, and the receiving threads stage under mutex_.
    std::lock_guard serial(updateMutex_);
    // Built under mutex_ from the keys that lack a channel or a queue, each key once even when
    // several actions name it; invalid targets are skipped here and reported by channelLocked()
    // later.
    std::vector<Opening> openings;
    {
        std::lock_guard lock(mutex_);
        if (stopped_ || !settings || settings == current_) {
            return;
        }
        for (const ActionRecord& action : settings->actionsArray) {
            std::string error;
            const auto target =
                action.forwardEvent ? forwardTargetOf(*action.forwardEvent, error) : std::nullopt;
            if (!target) {
                continue;
            }
            const std::string key = target->key();
            const auto it = channels_.find(key);
            const bool planned =
                std::any_of(openings.begin(), openings.end(), [&](const Opening& o) { return o.key == key; });
            if ((it == channels_.end() || !it->second->queue) && !planned) {
                openings.push_back(Opening{*target, key, megabytesOf(*settings), nullptr, {}});
            }
        }
        // A stage() call under a snapshot other than current_ waits for this flag to clear before
        // taking up the new snapshot.
        updating_ = !openings.empty();
    }
    for (Opening& opening : openings) {
        opening.queue = openQueue(opening.key, opening.megabytes, opening.error);
    }
    {
        std::lock_guard lock(mutex_);
        for (Opening& opening : openings) {
            auto& channel = channels_[opening.key];
            if (!channel) {
                channel = std::make_shared<Channel>();
                channel->target = opening.target;
                channel->key = opening.key;
                channel->megabytes = opening.megabytes;
            }
            // A channel that got its queue meanwhile keeps it and the queue opened here is
            // discarded. A failed opening leaves the queue null with openError set, and
            // updateLocked() below tries once more under mutex_ through channelLocked().
            if (!channel->queue) {
                channel->queue = std::move(opening.queue);
                channel->openError = std::move(opening.error);
                reportOpenError(*channel);
            }
        }
        updating_ = false;
        updateLocked(std::move(settings));
    }
    updated_.notify_all();
}

void Forwarding::updateLocked(std::shared_ptr<const Settings> settings) {
    if (stopped_ || !settings || settings == current_) {
        return;
    }
    // One slot per action, null for actions without a forward or with an invalid target, so that
    // stage() can index it by the action's position.
    std::vector<std::shared_ptr<Channel>> byAction(settings->actionsArray.size());
    for (std::size_t i = 0; i < byAction.size(); ++i) {
        if (const auto& work = settings->actionsArray[i].forwardEvent) {
            byAction[i] = channelLocked(*work, megabytesOf(*settings));
        }
    }
    // What this snapshot no longer names stops; its queue stays open for a later snapshot.
    for (auto& [key, channel] : channels_) {
        // A channel counts as named when any action of the new snapshot maps to it; the forwarders
        // of the others are asked to stop without being waited for.
        const bool named = std::find(byAction.begin(), byAction.end(), channel) != byAction.end();
        if (!named && channel->forwarder) {
            channel->forwarder->requestStop();
        }
    }
    current_ = std::move(settings);
    byAction_ = std::move(byAction);
}

std::shared_ptr<Forwarding::Channel> Forwarding::channelLocked(const ForwardEventWork& work,
                                                               std::uint64_t megabytes) {
    std::string error;
    const std::optional<ForwardTarget> target = forwardTargetOf(work, error);
    if (!target) {
        reporter_.report("forward", "Failed to forward to \"" + work.Target + "\": " + error + ", ignoring");
        return nullptr;
    }
    const std::string key = target->key();
    auto& channel = channels_[key];
    if (!channel) {
        channel = std::make_shared<Channel>();
        channel->target = *target;
        channel->key = key;
        channel->megabytes = megabytes;
    }
    // Retries a queue that failed to open earlier, reporting again if it still fails.
    if (!channel->queue) {
        openLocked(*channel);
    }
    if (channel->queue && !stopped_) {
        // Named again after a reload that stopped it: a new thread takes over the same queue.
        if (!channel->forwarder || channel->forwarder->stopping()) {
            // A forwarder already asked to stop is stopped with no grace, which joins its thread,
            // so it has ended before the new one reads the same queue.
            if (channel->forwarder) {
                channel->forwarder->stop(std::chrono::milliseconds(0));
            }
            Forwarder::Options options = config_.forwarder;
            options.queueMegabytes = channel->megabytes;
            channel->forwarder = std::make_unique<Forwarder>(channel->target, channel->key, *channel->queue,
                                                             config_.connect, reporter_, options);
            channel->forwarder->start(nextIndex_++);
        }
    }
    return channel;
}

std::unique_ptr<ForwardQueue> Forwarding::openQueue(const std::string& key, std::uint64_t megabytes,
                                                    std::string& error) const {
    const std::string parent = config_.dataDirectory + "/forward";
    // Mode 02770 gives owner and group full access and sets the set-group-ID bit so that files
    // made inside take the directory's group; a directory that already exists is accepted.
    if (::mkdir(parent.c_str(), 02770) != 0 && errno != EEXIST) {
        error = std::string("Failed to create ") + parent + ": " + std::strerror(errno);
        return nullptr;
    }
    ForwardQueue::Limits limits;
    limits.maxBytes = megabytes << 20;
    // Files are an eighth of the bound, at least 64 KiB and at most the default 16 MiB: 1 MiB
    // gives 128 KiB files, 64 MiB gives 8 MiB and 1024 MiB gives 16 MiB. Drops remove whole files,
    // so a small bound gets small files.
    limits.fileBytes = std::min(limits.fileBytes, std::max<std::uint64_t>(limits.maxBytes / 8, 64 << 10));
    std::string why;
    auto queue = config_.openQueue(parent + "/" + forwardDirectoryName(key), limits, why);
    // On success error is emptied, so a channel that reopens loses a stale openError.
    error = queue ? std::string() : "Failed to open the queue: " + why;
    return queue;
}

void Forwarding::reportOpenError(const Channel& channel) {
    if (!channel.queue) {
        reporter_.report("forward", "Failed to forward to " + channel.key + ": " + channel.openError +
                                        ", its events are dropped");
    }
}

void Forwarding::openLocked(Channel& channel) {
    channel.queue = openQueue(channel.key, channel.megabytes, channel.openError);
    reportOpenError(channel);
}

void Forwarding::stage(const Settings& settings, std::size_t actionIndex, const AcceptedEvent& event,
                       EventTargets& targets) {
    std::shared_ptr<Channel> channel;
    {
        std::unique_lock lock(mutex_);
        if (&settings != current_.get()) {
            // A reload whose queues are being opened: its targets are in place once update() ends.
            updated_.wait(lock, [this] { return !updating_; });
        }
        // Only the snapshot the source holds now is installed; a batch still under an older
        // snapshot does not bring that one back into force.
        if (&settings != current_.get() && config_.settings != nullptr) {
            // A reload: the first batch under the new snapshot makes it the one in force.
            if (auto snapshot = config_.settings->snapshot(); snapshot.get() == &settings) {
                updateLocked(std::move(snapshot));
            }
        }
        // Under the snapshot in force the channel comes from byAction_. Under any other,
        // channelLocked() finds or creates it by key, which can open its queue and start a
        // forwarder.
        if (&settings == current_.get()) {
            channel = actionIndex < byAction_.size() ? byAction_[actionIndex] : nullptr;
        } else if (const auto& work = settings.actionsArray.at(actionIndex).forwardEvent) {
            // A snapshot that is not (or no longer) the one in force: its target, found by key.
            channel = channelLocked(*work, megabytesOf(settings));
        }
    }
    // The channel already being in targets means another action sent this event there, so each
    // event reaches a target once.
    if (!channel || targets.contains(channel.get())) {
        return;
    }
    targets.add(channel.get());
    auto it = std::find_if(t_staged.begin(), t_staged.end(),
                           [&](const Staged& s) { return s.owner.get() == channel.get(); });
    if (it == t_staged.end()) {
        t_staged.push_back(Staged{channel, channel->queue.get(), &channel->unqueued, channel->key, {}, {}});
        it = std::prev(t_staged.end());
    }
    appendForwardMessage(channel->target.format,
                         ForwardedEvent{event.pri, event.host, event.instant, event.message},
                         config_.collector, it->bytes);
    // Marks where this record ends: after three events of 40, 55 and 35 bytes, ends holds 40, 95
    // and 130.
    it->ends.push_back(it->bytes.size());
}

void Forwarding::endBatch() {
    std::vector<std::string_view> records;
    for (Staged& staged : t_staged) {
        if (staged.queue == nullptr) {
            // A channel without a queue cannot take its events; their count goes to unqueued,
            // which status() adds to dropped.
            staged.unqueued->fetch_add(staged.ends.size(), std::memory_order_relaxed);
            continue;
        }
        records.clear();
        // Cuts bytes back into records at the stored ends: 40, 95 and 130 give [0,40), [40,95) and
        // [95,130).
        std::size_t begin = 0;
        for (const std::size_t end : staged.ends) {
            records.emplace_back(staged.bytes.data() + begin, end - begin);
            begin = end;
        }
        std::string error;
        // One append per channel per batch; on failure the queue counts the records as dropped, so
        // only the report is made here.
        if (!staged.queue->append(records, error)) {
            reporter_.report("forward", "Failed to queue " + std::to_string(records.size()) + " events for " +
                                            staged.key + ": " + error + ", dropped");
        }
    }
    t_staged.clear();
}

void Forwarding::stop(std::chrono::milliseconds grace) {
    std::lock_guard lock(mutex_);
    // Set first so that update(), updateLocked() and channelLocked() start no new forwarder from
    // here on.
    stopped_ = true;
    // Every forwarder is asked at once, so that the grace runs for all of them together.
    for (auto& [key, channel] : channels_) {
        if (channel->forwarder) {
            channel->forwarder->requestStop();
        }
    }
    // Each stop() waits up to the grace for its thread and then joins it, one forwarder after
    // another, while mutex_ is held.
    for (auto& [key, channel] : channels_) {
        if (channel->forwarder) {
            channel->forwarder->stop(grace);
        }
    }
}

std::vector<ForwardTargetStatus> Forwarding::status() const {
    std::lock_guard lock(mutex_);
    std::vector<ForwardTargetStatus> out;
    for (const auto& [key, channel] : channels_) {
        // Only targets that the snapshot in force names are listed; channels kept only for their
        // queues are left out.
        const bool named = std::find(byAction_.begin(), byAction_.end(), channel) != byAction_.end();
        if (!named) {
            continue;
        }
        ForwardTargetStatus status;
        status.target = key;
        if (channel->queue) {
            const ForwardQueue::Figures figures = channel->queue->figures();
            status.queued = figures.queuedRecords;
            status.queuedBytes = figures.queuedBytes;
            status.dropped = figures.droppedRecords;
        }
        // Events staged while the queue could not be opened count as dropped.
        status.dropped += channel->unqueued.load(std::memory_order_relaxed);
        if (channel->forwarder) {
            status.connected = channel->forwarder->connected();
            status.lastError = channel->forwarder->lastError();
        }
        // A queue that could not be opened is the reason shown, over the forwarder's last
        // connection error.
        if (!channel->openError.empty()) {
            status.lastError = channel->openError;
        }
        out.push_back(std::move(status));
    }
    return out;
}

} // namespace kp
