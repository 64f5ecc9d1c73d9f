#pragma once

#include <systemd/sd-bus.h>

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kp::test {

// One element of a received store signal.
struct ReceivedNotification {
    std::string Type;
    std::string Date;
    std::string Priority;
    std::string Host;
    std::string Message;
    bool operator==(const ReceivedNotification&) const = default;
};

// Listens on a bus for the store signal and keeps every notification in arrival order, with the
// number of signals they came in. Subscribed when the constructor returns; listens on a thread of
// its own until destroyed.
class BusSubscriber {
public:
    explicit BusSubscriber(const std::string& address);
    BusSubscriber(const BusSubscriber&) = delete;
    BusSubscriber& operator=(const BusSubscriber&) = delete;
    ~BusSubscriber();

    // Waits until at least `count` notifications arrived or `timeout` passed; true when they did.
    bool waitFor(std::size_t count, std::chrono::milliseconds timeout);
    [[nodiscard]] std::vector<ReceivedNotification> received() const;
    [[nodiscard]] std::size_t signals() const;
    // Elements whose keys were not exactly the five expected ones.
    [[nodiscard]] std::size_t malformed() const;

private:
    static int onSignal(sd_bus_message* message, void* self, sd_bus_error* error);
    void run();

    sd_bus* bus_ = nullptr;
    sd_bus_slot* slot_ = nullptr;
    mutable std::mutex mutex_;
    std::condition_variable arrived_;
    std::vector<ReceivedNotification> received_;
    std::size_t signals_ = 0;
    std::size_t malformed_ = 0;
    bool stopping_ = false;
    std::thread thread_;
};

} // namespace kp::test
