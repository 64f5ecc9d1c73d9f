/*
 * Checks that concurrent intakes sharing one data directory store, announce and dispatch every
 * event exactly once, and that a take() of many messages allocates no more than a take() of one
 * once host names are cached. The test doubles are kept small. FixedSettings parses one Settings
 * in its constructor and returns that same shared pointer from every snapshot(). CountingNotifier
 * and CountingDispatcher record calls under a mutex, because both receiving threads call them.
 * Each test keeps its message texts and socket addresses alive across take(), then reads the day
 * files back through storeLines and parseStoreLine.
 */
#include "AllocationCounter.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "StoreFormat.h"
#include "TempDir.h"
#include "daemon/ErrorReporter.h"
#include "receiver/EventIntake.h"
#include "receiver/HostResolver.h"

#include <arpa/inet.h>

#include <gtest/gtest.h>

#include <mutex>
#include <set>
#include <thread>

namespace kp {
namespace {

class FixedSettings final : public SettingsSource {
public:
    explicit FixedSettings(nlohmann::json document)
        : settings_(std::make_shared<const Settings>(Settings::fromDocument(document))) {}
    [[nodiscard]] std::shared_ptr<const Settings> snapshot() const override { return settings_; }

private:
    std::shared_ptr<const Settings> settings_;
};

class CountingNotifier final : public StoreNotifier {
public:
    // Both receiving threads can post at once, so the lock guards the multiset. The batch is owned
    // by value, so its messages are moved out. A multiset keeps duplicates, so an event announced
    // twice makes the size exceed the distinct count.
    void post(std::vector<StoreChange> batch) override {
        std::lock_guard lock(mutex_);
        for (auto& change : batch) {
            messages_.insert(std::move(change.Message));
        }
    }
    std::multiset<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }

private:
    mutable std::mutex mutex_;
    std::multiset<std::string> messages_;
};

class CountingDispatcher final : public ActionDispatcher {
public:
    // Only counts calls; the settings and the event are ignored.
    void dispatch(const Settings&, const AcceptedEvent&) override {
        std::lock_guard lock(mutex_);
        ++count_;
    }
    std::size_t count() const {
        std::lock_guard lock(mutex_);
        return count_;
    }

private:
    mutable std::mutex mutex_;
    std::size_t count_ = 0;
};

// The port stays zero. The struct is value-initialised, so text that inet_pton rejects leaves an
// all-zero address.
sockaddr_in ipv4(const char* text) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    ::inet_pton(AF_INET, text, &address.sin_addr);
    return address;
}

// Two receiving threads, each with its own intake, store into the same day file and share the
// notifier, the dispatcher, the settings and the reporter: every event is stored, announced and
// dispatched once, batches of more than one intake batch included.
TEST(EventIntake, TwoThreadsEachWithItsOwnIntakeStoreEveryEventOnce) {
    test::TempDir dir;
    ErrorReporter reporter(std::chrono::seconds(0), [](const std::string&) {});
    const FixedSettings settings(defaultSettingsDocument());
    CountingNotifier notifier;
    CountingDispatcher dispatcher;
    constexpr int kBatches = 20;
    // One more than an intake batch per take(), so take() must cross its own batch boundary. With
    // kBatch at 256 (the batch size the second test's comment gives), this is 300 messages per
    // take and 12000 events in all.
    constexpr std::size_t kPerBatch = EventIntake::kBatch + 44;

    auto receive = [&](const char* sender, const std::string& name) {
        EventIntake intake(settings, reporter, notifier, &dispatcher,
                           EventIntake::Config{.dataDirectory = dir.path()});
        const sockaddr_in address = ipv4(sender);
        // IncomingMessage refers to texts[i] and to the address, so both must outlive take(). They
        // are overwritten only after take() has returned.
        std::vector<std::string> texts(kPerBatch);
        std::vector<IncomingMessage> messages(kPerBatch);
        for (int b = 0; b < kBatches; ++b) {
            for (std::size_t i = 0; i < kPerBatch; ++i) {
                // Text such as "<13>udp 3 17" is unique per thread, batch and index, so the set
                // comparison below catches any duplicate. The leading name also ties each event to
                // its sender.
                texts[i] = "<13>" + name + " " + std::to_string(b) + " " + std::to_string(i);
                messages[i] =
                    IncomingMessage{texts[i], reinterpret_cast<const sockaddr*>(&address), sizeof address};
            }
            intake.take(messages);
        }
        intake.finish();
    };
    std::thread udp(receive, "192.0.2.1", "udp");
    std::thread tcp(receive, "192.0.2.2", "tcp");
    udp.join();
    tcp.join();

    constexpr std::size_t kAll = 2 * kBatches * kPerBatch;
    const auto lines = test::storeLines(dir.path());
    ASSERT_EQ(lines.size(), kAll);
    std::set<std::string> stored;
    for (const auto& line : lines) {
        const auto event = parseStoreLine(line);
        ASSERT_TRUE(event) << line;
        // The stored host must belong to the thread whose name starts the message, so the two
        // intakes never swap senders.
        EXPECT_EQ(event->Host, event->Message.starts_with("udp") ? "192.0.2.1" : "192.0.2.2");
        stored.insert(std::string(event->Message));
    }
    // A set as large as the line count means no line was stored twice.
    EXPECT_EQ(stored.size(), kAll) << "each event once";
    const auto announced = notifier.messages();
    EXPECT_EQ(announced.size(), kAll);
    // The multiset's size equals kAll and its distinct values equal the stored ones, so each
    // stored event was announced exactly once.
    EXPECT_EQ(std::set<std::string>(announced.begin(), announced.end()), stored);
    EXPECT_EQ(dispatcher.count(), kAll);
}

// The intake's work per message allocates nothing, host names from the resolver's cache included:
// a batch of 256 events from 256 senders costs the allocations of a batch of one.
TEST(EventIntake, AllocatesPerBatchNotPerMessage) {
    test::TempDir dir;
    ErrorReporter reporter(std::chrono::seconds(0), [](const std::string&) {});
    auto document = defaultSettingsDocument();
    // Turns on host names, so the intake asks the resolver for each sender.
    document["hostsDisplay"] = true;
    const FixedSettings settings(document);
    NullStoreNotifier notifier;
    // The fake name comes from the length of the address text. The last sender's text is 13
    // characters long, which gives "host-13.example", checked at the end.
    HostResolver resolver(reporter, {.lookUp = [](std::string_view address) {
                              return std::optional<std::string>("host-" + std::to_string(address.size()) +
                                                                ".example");
                          }});
    resolver.start();
    EventIntake intake(settings, reporter, notifier, nullptr,
                       EventIntake::Config{.dataDirectory = dir.path(), .hostNames = &resolver});

    // kBatch distinct IPv6 senders, numbered from 1, so that every message needs its own cached
    // name.
    std::vector<sockaddr_in6> senders(EventIntake::kBatch);
    std::vector<std::string> texts(EventIntake::kBatch);
    std::vector<IncomingMessage> messages(EventIntake::kBatch);
    for (std::size_t i = 0; i < senders.size(); ++i) {
        senders[i].sin6_family = AF_INET6;
        const std::string address = "2001:db8::" + std::to_string(i + 1);
        ::inet_pton(AF_INET6, address.c_str(), &senders[i].sin6_addr);
        texts[i] = "<13>host app[42]: an event of the usual length, " + std::to_string(i);
        messages[i] =
            IncomingMessage{texts[i], reinterpret_cast<const sockaddr*>(&senders[i]), sizeof senders[i]};
    }
    // The first batches meet every sender and let the resolver learn the names (the last one asked
    // is answered last).
    intake.take(messages);
    std::string name;
    // Waits up to 5 s until the last sender's name is cached. Per the comment above, all names are
    // then known.
    ASSERT_TRUE(
        test::waitUntil([&] { return resolver.nameOf("2001:db8::256", name); }, std::chrono::seconds(5)));
    // More full batches run with every name cached before the counter is read.
    intake.take(messages);
    intake.take(messages);

    const std::size_t before = test::allocations();
    intake.take(std::span(messages).first(1));
    // one is the allocation count for a take() of a single message. whole, below, is the count for
    // a full batch. Equality means the cost is per batch, not per message.
    const std::size_t one = test::allocations() - before;
    intake.take(messages);
    const std::size_t whole = test::allocations() - before - one;
    EXPECT_EQ(whole, one);
    // Four full batches plus the single message: 4 × 256 + 1 = 1025 stored lines.
    EXPECT_EQ(test::storeLines(dir.path()).size(), 4 * EventIntake::kBatch + 1);
    const auto lines = test::storeLines(dir.path());
    // The last line comes from the last sender of the final full batch, whose cached name is
    // "host-13.example".
    EXPECT_EQ(parseStoreLine(lines.back())->Host, "host-13.example");
}

} // namespace
} // namespace kp
