/*
 * Wraps a client connection to a given bus that listens for the store signal and records what
 * arrives. The constructor connects, subscribes, and only then starts run() on its own thread,
 * which pumps the connection. onSignal runs inside that pump, decodes one signal, and appends the
 * results under mutex_, so the test thread can read the counts or wait at any time.
 */
#include "BusSubscriber.h"

#include "StoreSignal.h"

#include <systemd/sd-bus.h>

#include <cstring>
#include <stdexcept>

namespace kp::test {

BusSubscriber::BusSubscriber(const std::string& address) {
    // Each sd-bus step runs only if every earlier one succeeded; sd-bus reports failures as
    // negative errno values, which is why the message uses strerror(-r).
    int r = sd_bus_new(&bus_);
    if (r >= 0)
        r = sd_bus_set_address(bus_, address.c_str());
    if (r >= 0)
        r = sd_bus_set_bus_client(bus_, 1);
    if (r >= 0)
        r = sd_bus_start(bus_);
    if (r >= 0) {
        r = sd_bus_match_signal(bus_, &slot_, nullptr, store_signal::kPath, store_signal::kInterface,
                                store_signal::kMember, &BusSubscriber::onSignal, this);
    }
    if (r < 0) {
        sd_bus_flush_close_unref(bus_);
        throw std::runtime_error(std::string("cannot subscribe: ") + std::strerror(-r));
    }
    // Started last, so the thread never sees a bus that is only half set up.
    thread_ = std::thread([this] { run(); });
}

BusSubscriber::~BusSubscriber() {
    {
        std::lock_guard lock(mutex_);
        // Set under the mutex that run() checks; run() notices it within one 50 ms wait, so join()
        // returns shortly after.
        stopping_ = true;
    }
    thread_.join();
    // The match slot is released before the connection that owns it is closed.
    sd_bus_slot_unref(slot_);
    sd_bus_flush_close_unref(bus_);
}

void BusSubscriber::run() {
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            if (stopping_) {
                return;
            }
        }
        const int r = sd_bus_process(bus_, nullptr);
        // A positive result means a message was handled and more may be queued, so the loop
        // processes again without waiting.
        if (r > 0) {
            continue;
        }
        // A negative result, such as a lost connection, ends the thread for good, and no further
        // notifications arrive.
        if (r < 0) {
            return;
        }
        // The timeout is in microseconds, so this waits at most 50 ms.
        sd_bus_wait(bus_, 50000);
    }
}

int BusSubscriber::onSignal(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<BusSubscriber*>(userdata);
    std::vector<ReceivedNotification> batch;
    std::size_t malformed = 0;
    // A signal with the wrong signature still counts as a signal and adds one malformed count, but
    // it yields no notifications.
    if (std::strcmp(sd_bus_message_get_signature(m, 1), store_signal::kSignature) != 0) {
        ++malformed;
    } else if (sd_bus_message_enter_container(m, 'a', "a{ss}") > 0) {
        while (sd_bus_message_enter_container(m, 'a', "{ss}") > 0) {
            ReceivedNotification n;
            int keys = 0;
            while (sd_bus_message_enter_container(m, 'e', "ss") > 0) {
                const char* key = nullptr;
                const char* value = nullptr;
                sd_bus_message_read(m, "ss", &key, &value);
                std::string* field = nullptr;
                // A key outside the five known ones drives keys far below 5, so later entries
                // cannot bring it back to 5.
                if (std::strcmp(key, store_signal::kType) == 0)
                    field = &n.Type;
                else if (std::strcmp(key, store_signal::kDate) == 0)
                    field = &n.Date;
                else if (std::strcmp(key, store_signal::kPriority) == 0)
                    field = &n.Priority;
                else if (std::strcmp(key, store_signal::kHost) == 0)
                    field = &n.Host;
                else if (std::strcmp(key, store_signal::kMessage) == 0)
                    field = &n.Message;
                if (field != nullptr) {
                    *field = value;
                    ++keys;
                } else {
                    keys = -100;
                }
                sd_bus_message_exit_container(m);
            }
            sd_bus_message_exit_container(m);
            if (keys != 5) {
                ++malformed;
            }
            // Malformed elements are kept as well, with any unread fields left empty.
            batch.push_back(std::move(n));
        }
        sd_bus_message_exit_container(m);
    }
    {
        // The whole batch is appended in one locked step, after parsing, so readers never see half
        // of a signal.
        std::lock_guard lock(self->mutex_);
        ++self->signals_;
        self->malformed_ += malformed;
        for (auto& n : batch) {
            self->received_.push_back(std::move(n));
        }
    }
    self->arrived_.notify_all();
    return 0;
}

bool BusSubscriber::waitFor(std::size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock lock(mutex_);
    // The predicate also covers counts that were already reached before the call, and spurious
    // wakeups.
    return arrived_.wait_for(lock, timeout, [&] { return received_.size() >= count; });
}

std::vector<ReceivedNotification> BusSubscriber::received() const {
    std::lock_guard lock(mutex_);
    return received_;
}

std::size_t BusSubscriber::signals() const {
    std::lock_guard lock(mutex_);
    return signals_;
}

std::size_t BusSubscriber::malformed() const {
    std::lock_guard lock(mutex_);
    return malformed_;
}

} // namespace kp::test
