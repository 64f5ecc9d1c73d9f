// How many store notifications per second the signal sender gets onto a private bus, with and
// without a subscriber reading them (the console's side).
#include "BusSubscriber.h"
#include "PrivateBus.h"
#include "daemon/ErrorReporter.h"
#include "storesignal/DbusStoreNotifier.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

namespace {

// Creates a fresh notifier, and a subscriber when asked, then posts count changes in batches of
// 256 and flushes. It returns count divided by the time taken, which with a subscriber includes
// the wait for delivery.
double run(const kp::test::PrivateBus& bus, bool subscribed, int count) {
    std::unique_ptr<kp::test::BusSubscriber> subscriber;
    if (subscribed) {
        subscriber = std::make_unique<kp::test::BusSubscriber>(bus.address());
    }
    kp::ErrorReporter reporter;
    // The queue is given 256 bytes for each change of the run.
    kp::DbusStoreNotifier notifier(reporter, {.queueBytes = static_cast<std::size_t>(count) * 256});
    const auto start = std::chrono::steady_clock::now();
    for (int sent = 0; sent < count;) {
        std::vector<kp::StoreChange> batch;
        for (int i = 0; i < 256 && sent < count; ++i, ++sent) {
            batch.push_back({kp::StoreChange::Kind::Set, "1765000000", "User.Notice", "127.0.0.1",
                             "benchhost app: seq " + std::to_string(sent) + " " + std::string(100, 'x')});
        }
        notifier.post(std::move(batch));
    }
    notifier.flush();
    // With a subscriber, the timing includes waiting up to 120 s for every change; a shortfall is
    // reported, but a rate is still returned.
    if (subscriber && !subscriber->waitFor(static_cast<std::size_t>(count), std::chrono::seconds(120))) {
        std::fprintf(stderr, "subscriber missed notifications\n");
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return count / seconds;
}

} // namespace

int main(int argc, char** argv) {
    const int count = argc > 1 ? std::atoi(argv[1]) : 200000;
    // The system bus address is pointed at the private bus before either run creates its notifier.
    kp::test::PrivateBus bus;
    ::setenv("DBUS_SYSTEM_BUS_ADDRESS", bus.address().c_str(), 1);
    std::printf("signal sender: %.0f notifications/s onto the bus (no subscriber)\n", run(bus, false, count));
    std::printf("signal sender: %.0f notifications/s delivered to one subscriber\n", run(bus, true, count));
}
