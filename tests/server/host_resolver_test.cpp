#include "ServerProcess.h"
#include "daemon/ErrorReporter.h"
#include "receiver/HostResolver.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::waitUntil;

// A resolver under the test's control: it records what it is asked and, while held, answers
// nothing (a DNS server that never replies); released, it answers from its table.
class ScriptedLookUp {
public:
    HostResolver::LookUp function() {
        return [this](std::string_view address) -> std::optional<std::string> {
            std::unique_lock lock(mutex_);
            asked_.emplace_back(address);
            changed_.notify_all();
            changed_.wait(lock, [&] { return !held_; });
            const auto it = answers_.find(std::string(address));
            return it == answers_.end() ? std::nullopt : std::optional(it->second);
        };
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        changed_.notify_all();
    }
    void answer(const std::string& address, const std::string& name) {
        std::lock_guard lock(mutex_);
        answers_[address] = name;
    }
    std::vector<std::string> asked() const {
        std::lock_guard lock(mutex_);
        return asked_;
    }
    bool waitForQuestions(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 5s, [&] { return asked_.size() >= count; });
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    std::map<std::string, std::string> answers_;
    std::vector<std::string> asked_;
};

// A clock the test moves.
class ManualClock {
public:
    std::function<HostResolver::Clock::time_point()> function() {
        return [this] { return now_.load(); };
    }
    void advance(std::chrono::minutes by) { now_.store(now_.load() + by); }

private:
    std::atomic<HostResolver::Clock::time_point> now_{
        HostResolver::Clock::time_point(std::chrono::hours(1000))};
};

class HostResolverTest : public ::testing::Test {
protected:
    std::unique_ptr<HostResolver> start(HostResolver::Options options = {}) {
        if (!options.lookUp) {
            options.lookUp = lookUp_.function();
        }
        options.clock = clock_.function();
        options.stopGrace = 100ms;
        auto resolver = std::make_unique<HostResolver>(reporter_, std::move(options));
        resolver->start();
        return resolver;
    }

    // Asks until the name is known; the name, or empty when it is not known within a while.
    static std::string awaitName(HostResolver& resolver, std::string_view address) {
        std::string name;
        waitUntil([&] { return resolver.nameOf(address, name); }, 5s);
        return name;
    }

    bool reported(const std::string& text) {
        std::lock_guard lock(linesMutex_);
        for (const auto& line : lines_) {
            if (line.find(text) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    ScriptedLookUp lookUp_;
    ManualClock clock_;
    std::mutex linesMutex_;
    std::vector<std::string> lines_;
    ErrorReporter reporter_{0s, [this](const std::string& line) {
                                std::lock_guard lock(linesMutex_);
                                lines_.push_back(line);
                            }};
};

// While the resolver does not answer, every question is answered at once with "not known", and
// the sender is looked up once however often it is asked; its name comes after the answer.
TEST_F(HostResolverTest, NeverWaitsForAStuckLookupAndKnowsTheNameOnceAnswered) {
    lookUp_.hold();
    lookUp_.answer("192.0.2.1", "gw.example");
    auto resolver = start();
    std::string name;
    for (int i = 0; i < 10000; ++i) {
        ASSERT_FALSE(resolver->nameOf("192.0.2.1", name));
    }
    ASSERT_TRUE(lookUp_.waitForQuestions(1));
    lookUp_.release();
    EXPECT_EQ(awaitName(*resolver, "192.0.2.1"), "gw.example");
    EXPECT_EQ(lookUp_.asked(), std::vector<std::string>{"192.0.2.1"});
}

// A stop while the resolver hangs takes the stop's grace, not the lookup's time.
TEST_F(HostResolverTest, AStopLeavesALookupThatNeverEnds) {
    // Held by the lookup function itself: the worker left behind may use it after the test.
    auto stuck = std::make_shared<ScriptedLookUp>();
    stuck->hold();
    auto resolver =
        start({.lookUp = [stuck](std::string_view address) { return stuck->function()(address); }});
    std::string name;
    EXPECT_FALSE(resolver->nameOf("192.0.2.1", name));
    ASSERT_TRUE(stuck->waitForQuestions(1));
    resolver->stop();
    resolver.reset();
    stuck->release(); // the worker left behind ends now, touching only what it holds
}

// A name is kept for an hour and still given while it is looked up again; a failure for five
// minutes.
TEST_F(HostResolverTest, KeepsNamesForAnHourAndFailuresForFiveMinutes) {
    lookUp_.answer("192.0.2.1", "gw.example");
    auto resolver = start();
    std::string name;
    resolver->nameOf("2001:db8::9", name);
    // One worker, in order: once the second sender's name is known, the first one's failure is too.
    ASSERT_EQ(awaitName(*resolver, "192.0.2.1"), "gw.example");

    clock_.advance(4min);
    EXPECT_FALSE(resolver->nameOf("2001:db8::9", name)); // the failure is still known
    clock_.advance(2min);
    EXPECT_FALSE(resolver->nameOf("2001:db8::9", name)); // past five minutes: asked again
    ASSERT_TRUE(lookUp_.waitForQuestions(3));

    clock_.advance(53min);
    EXPECT_TRUE(resolver->nameOf("192.0.2.1", name));
    lookUp_.answer("192.0.2.1", "new.example");
    clock_.advance(2min); // past the hour: the old name stands while it is asked again
    EXPECT_TRUE(resolver->nameOf("192.0.2.1", name));
    EXPECT_EQ(name, "gw.example");
    ASSERT_TRUE(lookUp_.waitForQuestions(4));
    EXPECT_TRUE(waitUntil([&] { return resolver->nameOf("192.0.2.1", name) && name == "new.example"; }, 5s));
    EXPECT_EQ(lookUp_.asked(),
              (std::vector<std::string>{"2001:db8::9", "192.0.2.1", "2001:db8::9", "192.0.2.1"}));
}

// An answer that is no proper host name is a failure: the address stays.
TEST_F(HostResolverTest, AnAnswerThatIsNoHostNameIsAFailure) {
    lookUp_.answer("192.0.2.1", "evil,Emergency,spoofed");
    lookUp_.answer("192.0.2.2", "gw.example");
    auto resolver = start();
    std::string name;
    resolver->nameOf("192.0.2.1", name);
    ASSERT_EQ(awaitName(*resolver, "192.0.2.2"), "gw.example"); // answered after the first
    EXPECT_FALSE(resolver->nameOf("192.0.2.1", name));
    EXPECT_EQ(lookUp_.asked().size(), 2u) << "a failure is remembered, not asked again at once";
}

// Past its bound the cache forgets the sender asked about least recently.
TEST_F(HostResolverTest, TheCacheForgetsTheLeastRecentlyAskedSenderPastItsBound) {
    for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3", "192.0.2.4"}) {
        lookUp_.answer(address, std::string("host") + address[8] + ".example");
    }
    auto resolver = start({.cacheLimit = 3});
    for (const char* address : {"192.0.2.1", "192.0.2.2", "192.0.2.3"}) {
        ASSERT_FALSE(awaitName(*resolver, address).empty());
    }
    std::string name;
    ASSERT_TRUE(resolver->nameOf("192.0.2.1", name)); // .2 is now the least recently asked
    ASSERT_FALSE(awaitName(*resolver, "192.0.2.4").empty());
    EXPECT_TRUE(resolver->nameOf("192.0.2.1", name));
    EXPECT_TRUE(resolver->nameOf("192.0.2.3", name));
    EXPECT_TRUE(resolver->nameOf("192.0.2.4", name));
    EXPECT_FALSE(resolver->nameOf("192.0.2.2", name)) << "forgotten, so asked again";
    EXPECT_TRUE(lookUp_.waitForQuestions(5));
}

// Senders the full queue has no room for are counted and reported; their events keep the address.
TEST_F(HostResolverTest, LookupsTheFullQueueHasNoRoomForAreCountedAndReported) {
    lookUp_.hold();
    auto resolver = start({.queueLimit = 2, .lossInterval = 1s});
    std::string name;
    resolver->nameOf("192.0.2.1", name);
    ASSERT_TRUE(lookUp_.waitForQuestions(1)); // taken from the queue, stuck in the resolver
    for (const char* address : {"192.0.2.2", "192.0.2.3", "192.0.2.4", "192.0.2.5"}) {
        EXPECT_FALSE(resolver->nameOf(address, name));
    }
    EXPECT_EQ(resolver->overflowed(), 2u);
    EXPECT_TRUE(
        reported("Failed to look up the host names of 1 events: the resolver's queue of 2 senders was full"));
    // The second is told by the worker once it is free again and the report's interval has passed.
    lookUp_.release();
    EXPECT_TRUE(waitUntil([&] { return reported("Failed to look up the host names of 1 more events"); }, 5s));
    EXPECT_TRUE(reported("(2 in all)"));
}

} // namespace
} // namespace kp
