#include "receiver/EventIntake.h"

#include "EventFilter.h"
#include "StoreFormat.h"
#include "daemon/ErrorReporter.h"
#include "health/HealthCounters.h"
#include "receiver/HostResolver.h"

#include <netinet/in.h>

#include <algorithm>
#include <ctime>

namespace kp {
namespace {

// Room for a batch of lines of up to 256 bytes, which most syslog lines are; a batch of longer
// ones grows the buffers once.
constexpr std::size_t kBatchRoom = EventIntake::kBatch * 256;

double now() {
    timespec ts{};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

} // namespace

EventIntake::EventIntake(const SettingsSource& settings, ErrorReporter& reporter, StoreNotifier& notifier,
                         ActionDispatcher* dispatcher, Config config)
    : settings_(settings), reporter_(reporter), notifier_(notifier), dispatcher_(dispatcher),
      config_(std::move(config)), slots_(kBatch), days_(config_.dataDirectory),
      store_(reporter_, StoreWriter::kQueueLimit,
             [this](std::size_t count, const std::string& reason) { lostEvents_.add(count, reason); }),
      lostEvents_(
          [](std::uint64_t lost, std::uint64_t total, bool first, const std::string& reason) {
              return "Failed to store " + std::to_string(lost) +
                     (first ? " events in " : " more events since the last report, the last in ") + reason +
                     " (" + std::to_string(total) + " lost in all)";
          },
          config_.lossInterval) {
    lines_.reserve(kBatchRoom);
    notifications_.reserve(kBatchRoom);
}

EventIntake::~EventIntake() = default;

void EventIntake::take(std::span<const IncomingMessage> messages) {
    while (!messages.empty()) {
        const std::size_t count = std::min(messages.size(), kBatch);
        takeBatch(messages.first(count));
        messages = messages.subspan(count);
    }
    reportLosses();
}

std::optional<std::chrono::milliseconds> EventIntake::idleInterval() const {
    if (store_.waiting()) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(StoreWriter::kRetryInterval);
    }
    if (lostEvents_.pending()) {
        return std::chrono::seconds(1);
    }
    return std::nullopt;
}

void EventIntake::idle() {
    store_.retry();
    reportLosses();
}

void EventIntake::finish(std::chrono::milliseconds patience) {
    store_.flush(patience);
    // No later report will come: the losses not told of yet are told now.
    if (auto line = lostEvents_.remaining()) {
        reporter_.note(*line);
    }
}

void EventIntake::lookUpHost(Slot& slot, std::size_t index) {
    // One question per sender and batch: a burst from one device asks the cache once.
    for (std::size_t j = 0; j < index; ++j) {
        if (slots_[j].accepted && slots_[j].addressText() == slot.addressText()) {
            slot.host = slots_[j].host; // valid for the batch, as slot j is
            return;
        }
    }
    // Never waits: a sender whose name is not known yet is stored with its address.
    if (config_.hostNames != nullptr && config_.hostNames->nameOf(slot.addressText(), slot.hostName)) {
        slot.host = slot.hostName;
    } else {
        slot.host = slot.addressText();
    }
}

void EventIntake::takeBatch(std::span<const IncomingMessage> messages) {
    // One snapshot per batch: a reload takes effect with the next batch.
    const std::shared_ptr<const Settings> settings = settings_.snapshot();
    std::size_t segmentStart = 0;
    std::size_t filteredOut = 0;
    std::size_t accepted = 0;
    double lastInstant = 0;
    for (std::size_t i = 0; i < messages.size(); ++i) {
        Slot& slot = slots_[i];
        slot.accepted = false;
        if (!decodeDatagram(messages[i].bytes, slot.decoded)) {
            continue;
        }
        slot.instant = now();
        slot.addressLength =
            formatSenderAddress(messages[i].sender, messages[i].senderLength, slot.address.data());
        const std::string_view address = slot.addressText();
        const std::string_view message = slot.decoded.message();
        if (!isAccepted(*settings, MatchView{address, slot.decoded.priority, message})) {
            ++filteredOut;
            continue;
        }
        if (settings->bHostsDisplay) {
            lookUpHost(slot, i);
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
        ++accepted;
        lastInstant = slot.instant;
    }
    flushSegment(*settings, segmentStart, messages.size());
    if (config_.health != nullptr) {
        // Once per batch: the receiving thread touches the shared counters a few times per 256 messages.
        config_.health->addReceived(messages.size());
        config_.health->addFilteredOut(filteredOut);
        if (accepted > 0) {
            config_.health->addStored(accepted, lastInstant);
        }
    }
}

void EventIntake::flushSegment(const Settings& settings, std::size_t from, std::size_t to) {
    if (lines_.empty()) {
        return;
    }
    // Announced before written, in order; the notifier only queues. It gets a copy of just the
    // batch's size (what its queue bound counts), and the buffer keeps its room for the next batch,
    // so that no batch grows it message by message.
    notifier_.post(notifications_);
    notifications_.clear();
    // Never waits for a lock: the receiver goes on taking messages while a day file is held up.
    store_.write(segmentPath_, lines_,
                 static_cast<std::size_t>(std::count(lines_.begin(), lines_.end(), '\n')));
    lines_.clear();
    if (dispatcher_ != nullptr) {
        for (std::size_t i = from; i < to; ++i) {
            const Slot& slot = slots_[i];
            if (slot.accepted) {
                dispatcher_->dispatch(settings,
                                      AcceptedEvent{slot.addressText(), slot.host, slot.decoded.priority,
                                                    slot.decoded.message(), slot.instant, slot.decoded.pri});
            }
        }
        dispatcher_->endBatch();
    }
}

void EventIntake::reportLosses() {
    // Rate-limited by the report itself: printed whole, with the count since the last one.
    if (auto line = lostEvents_.due(LossReport::Clock::now())) {
        reporter_.note(*line);
    }
}

} // namespace kp
