#include "storesignal/DbusStoreNotifier.h"

#include "StoreSignal.h"

#include <pthread.h>
#include <sys/resource.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>

namespace kp {
namespace {

constexpr int kNiceness = 10;

struct BusCloser {
    void operator()(sd_bus* bus) const { sd_bus_flush_close_unref(bus); }
};
using BusPtr = std::unique_ptr<sd_bus, BusCloser>;

struct MessageUnref {
    void operator()(sd_bus_message* m) const { sd_bus_message_unref(m); }
};
using MessagePtr = std::unique_ptr<sd_bus_message, MessageUnref>;

std::string errorText(int negativeErrno) {
    return std::strerror(-negativeErrno);
}

// D-Bus strings must be valid UTF-8 without NUL; a store line written by some other program need
// not be. Invalid bytes become "?".
std::string validUtf8(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    for (std::size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        std::size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
        bool ok = len > 0 && i + len <= s.size() && c != 0;
        for (std::size_t k = 1; ok && k < len; ++k) {
            ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
        }
        if (ok && len > 1) {
            const auto c1 = static_cast<unsigned char>(s[i + 1]);
            ok = !(len == 2 && c < 0xC2) && !(len == 3 && c == 0xE0 && c1 < 0xA0) &&
                 !(len == 3 && c == 0xED && c1 >= 0xA0) && !(len == 4 && c == 0xF0 && c1 < 0x90) &&
                 !(len == 4 && (c > 0xF4 || (c == 0xF4 && c1 >= 0x90)));
        }
        if (ok) {
            out.append(s, i, len);
            i += len;
        } else {
            out.push_back('?');
            ++i;
        }
    }
    return out;
}

bool isAscii(std::string_view s) {
    for (unsigned char c : s) {
        if (c >= 0x80) {
            return false;
        }
    }
    return true;
}

int appendEntry(sd_bus_message* m, const char* key, const char*& packed) {
    const std::string_view value(packed);
    packed += value.size() + 1;
    int r = sd_bus_message_open_container(m, 'e', "ss");
    if (r >= 0) {
        r = sd_bus_message_append_basic(m, 's', key);
    }
    if (r >= 0) {
        r = isAscii(value) ? sd_bus_message_append_basic(m, 's', value.data())
                           : sd_bus_message_append_basic(m, 's', validUtf8(std::string(value)).c_str());
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(m);
    }
    return r;
}

// Appends the notification that starts at `packed` and moves `packed` past it.
int appendNotification(sd_bus_message* m, const char*& packed) {
    namespace sig = store_signal;
    int r = sd_bus_message_open_container(m, 'a', "{ss}");
    if (r >= 0)
        r = appendEntry(m, sig::kType, packed);
    if (r >= 0)
        r = appendEntry(m, sig::kDate, packed);
    if (r >= 0)
        r = appendEntry(m, sig::kPriority, packed);
    if (r >= 0)
        r = appendEntry(m, sig::kHost, packed);
    if (r >= 0)
        r = appendEntry(m, sig::kMessage, packed);
    if (r >= 0)
        r = sd_bus_message_close_container(m);
    return r;
}

using Batches = std::deque<StoreNotificationBatch>;
using Clock = std::chrono::steady_clock;

// The sender thread's connection to the system bus: opened when needed, dropped on an error and
// opened again once the reconnect interval has passed. Each drop is reported (rate-limited).
class SenderBus {
public:
    SenderBus(ErrorReporter& reporter, std::chrono::milliseconds reconnectInterval)
        : reporter_(reporter), reconnectInterval_(reconnectInterval) {}

    // The bus; opened now when there is none and the retry time has come. Null without a bus.
    sd_bus* connect() {
        if (!bus_ && Clock::now() >= nextConnect_) {
            sd_bus* raw = nullptr;
            const int r = sd_bus_open_system(&raw);
            if (r < 0) {
                drop(r);
            } else {
                bus_.reset(raw);
                requestName();
            }
        }
        return bus_.get();
    }

    void drop(int negativeErrno) {
        bus_.reset();
        nextConnect_ = Clock::now() + reconnectInterval_;
        reporter_.report("bus", "Failed to announce store changes on the system bus: " +
                                    errorText(negativeErrno) + "; storing goes on, retrying");
    }

    // Reads what the bus sent us (name acquisition, disconnection) so nothing piles up.
    void drain() {
        if (!bus_) {
            return;
        }
        int r = 0;
        while ((r = sd_bus_process(bus_.get(), nullptr)) > 0) {
        }
        if (r < 0) {
            drop(r);
        }
    }

private:
    // Consoles believe only the owner of the name. Without it the signals go out all the same (a
    // console of an older version still takes them), and that is said once.
    void requestName() {
        const int r = sd_bus_request_name(bus_.get(), store_signal::kBusName, 0);
        if (r >= 0 || nameFailureReported_) {
            return;
        }
        nameFailureReported_ = true;
        reporter_.report(
            "bus-name",
            std::string("Failed to own the bus name ") + store_signal::kBusName + ": " + errorText(r) +
                (r == -EEXIST ? " (another process owns it: is a second server running?)"
                              : " (the bus policy lets only the user kestrelpoint and root own it)") +
                "; consoles ignore the store signals of a server without it, sending them all the same");
    }

    ErrorReporter& reporter_;
    std::chrono::milliseconds reconnectInterval_;
    BusPtr bus_;
    Clock::time_point nextConnect_{};
    bool nameFailureReported_ = false;
};

std::uint64_t changesIn(Batches::const_iterator first, const Batches::const_iterator& last) {
    std::uint64_t count = 0;
    for (; first != last; ++first) {
        count += first->size();
    }
    return count;
}

// Builds one signal from the batches at `next` on and moves `next` past those it holds:
// consecutive batches share a signal, up to `limit` changes, when the bus lags behind.
int buildSignal(sd_bus* bus, Batches::const_iterator& next, const Batches::const_iterator& end,
                std::size_t limit, MessagePtr& message) {
    sd_bus_message* raw = nullptr;
    int r = sd_bus_message_new_signal(bus, &raw, store_signal::kPath, store_signal::kInterface,
                                      store_signal::kMember);
    message.reset(raw);
    if (r >= 0) {
        r = sd_bus_message_open_container(raw, 'a', "a{ss}");
    }
    std::size_t inSignal = 0;
    while (r >= 0 && next != end && (inSignal == 0 || inSignal + next->size() <= limit)) {
        const char* packed = next->data();
        for (std::size_t i = 0; i < next->size() && r >= 0; ++i) {
            r = appendNotification(raw, packed);
        }
        inSignal += next->size();
        ++next;
    }
    if (r >= 0) {
        r = sd_bus_message_close_container(raw);
    }
    return r;
}

// Sends `work` as signals of at most `limit` changes and returns how many changes were lost: all
// of them without a bus, those of a signal the bus refused (the bus is then dropped).
std::uint64_t sendAll(SenderBus& link, const Batches& work, std::size_t limit) {
    sd_bus* bus = link.connect();
    auto next = work.begin();
    std::uint64_t lost = 0;
    while (next != work.end() && bus != nullptr) {
        const auto first = next;
        MessagePtr message;
        int r = buildSignal(bus, next, work.end(), limit, message);
        if (r >= 0) {
            r = sd_bus_send(bus, message.get(), nullptr);
        }
        if (r >= 0) {
            // Waits for the bus to take the data: this thread, not the receiver, absorbs the lag.
            r = sd_bus_flush(bus);
        }
        if (r < 0) {
            lost += changesIn(first, next);
            link.drop(r);
            bus = nullptr;
        }
    }
    lost += changesIn(next, work.end());
    link.drain();
    return lost;
}

} // namespace

DbusStoreNotifier::DbusStoreNotifier(ErrorReporter& reporter, Options options)
    : reporter_(reporter), options_(options), thread_([this] { run(); }) {}

DbusStoreNotifier::~DbusStoreNotifier() {
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    room_.notify_all();
    thread_.join();
}

void DbusStoreNotifier::post(std::vector<StoreChange> batch) {
    if (!batch.empty()) {
        post(StoreNotificationBatch::pack(batch));
    }
}

void DbusStoreNotifier::postPatiently(std::vector<StoreChange> batch) {
    {
        // Bounded wait: with no bus at all the queue never drains, and removal must go on.
        std::unique_lock lock(mutex_);
        room_.wait_for(lock, std::chrono::seconds(10),
                       [this] { return stopping_ || queuedBytes_ <= options_.queueBytes / 2; });
    }
    post(std::move(batch));
}

void DbusStoreNotifier::post(StoreNotificationBatch batch) {
    if (batch.empty()) {
        return;
    }
    std::uint64_t overflowed = 0;
    {
        std::lock_guard lock(mutex_);
        if (queuedBytes_ + batch.bytes() <= options_.queueBytes) {
            queuedBytes_ += batch.bytes();
            queue_.push_back(std::move(batch));
            wake_.notify_one();
            return;
        }
        reloadOwed_ = true;
        overflowed_ += batch.size();
        overflowed = overflowed_;
    }
    reporter_.report("bus-queue", "Failed to announce store changes: the bus does not keep up and " +
                                      std::to_string(options_.queueBytes >> 20) +
                                      " MiB of notifications are waiting; dropped " +
                                      std::to_string(overflowed) + " so far");
}

void DbusStoreNotifier::flush() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return queue_.empty() && !sending_; });
}

std::uint64_t DbusStoreNotifier::dropped() const {
    std::lock_guard lock(mutex_);
    return overflowed_ + unannounced_;
}

void DbusStoreNotifier::run() {
    // Below the receiver: when both want the CPU, datagrams are taken first and the signals wait in
    // the queue, rather than the kernel dropping datagrams while signals are built.
    (void)::setpriority(PRIO_PROCESS, static_cast<id_t>(::gettid()), kNiceness);
    ::pthread_setname_np(::pthread_self(), "kp-signals");
    SenderBus bus(reporter_, options_.reconnectInterval);
    Batches work;

    std::unique_lock lock(mutex_);
    for (;;) {
        sending_ = false;
        if (queue_.empty()) {
            idle_.notify_all();
        }
        wake_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
        if (stopping_ && queue_.empty()) {
            return;
        }
        work.swap(queue_);
        sending_ = true;
        lock.unlock();

        const std::uint64_t lost = sendAll(bus, work, options_.signalLimit);
        std::size_t sentBytes = 0;
        for (const auto& batch : work) {
            sentBytes += batch.bytes();
        }
        work.clear();
        lock.lock();
        queuedBytes_ -= sentBytes; // counted until sent, so the bound covers what is in hand too
        room_.notify_all();
        unannounced_ += lost;
        // Owed after any loss, and queued only after a round the bus took whole: queued while
        // the bus is away it would be lost, and queued again, in a busy loop.
        if (lost > 0) {
            reloadOwed_ = true;
        } else {
            queueOwedReload();
        }
    }
}

void DbusStoreNotifier::queueOwedReload() {
    if (!reloadOwed_) {
        return;
    }
    StoreNotificationBatch reload;
    reload.add(StoreChange::Kind::Reload, {}, {}, {}, {});
    if (queuedBytes_ + reload.bytes() > options_.queueBytes) {
        return;
    }
    reloadOwed_ = false;
    queuedBytes_ += reload.bytes();
    queue_.push_back(std::move(reload));
    wake_.notify_one();
}

} // namespace kp
