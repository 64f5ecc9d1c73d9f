/*
 * Tests how Forwarding turns actions into targets and queues. It parses an action's target into
 * host, port and transport, derives a queue directory from the target key, and keeps one forwarder
 * per target across reloads. ForwardingTest replaces queue opening and connecting with fakes
 * recorded by directory and by port. A test can therefore count the appends of each queue and read
 * what each fake target received. Events are staged per action with stage() and appended only at
 * endBatch(). update() installs a new Settings snapshot, while a batch staged under an older
 * snapshot still reaches the targets that snapshot names.
 */
#include "forward/Forwarding.h"

#include "actions/ActionRunner.h"

#include "CaseName.h"
#include "ForwardFakes.h"
#include "ServerProcess.h"
#include "TempDir.h"
#include "daemon/ErrorReporter.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <optional>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using Transport = ForwardTarget::Transport;

// One row of the parse table; port and transport default to 0 and Tcp, so rows expecting a failure
// need not set them.
struct TargetCase {
    const char* name;
    ForwardEventWork work;
    std::optional<std::string> host; // none: refused
    std::uint16_t port = 0;
    Transport transport = Transport::Tcp;
};

std::ostream& operator<<(std::ostream& os, const TargetCase& c) {
    return os << c.name;
}

class ForwardTargetOf : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ForwardTargetOf, ReadsHostPortAndTransport) {
    const TargetCase& c = GetParam();
    std::string error;
    const auto target = forwardTargetOf(c.work, error);
    // Success must match the row; on failure the error printed here must also be non-empty.
    ASSERT_EQ(target.has_value(), c.host.has_value()) << error;
    if (target) {
        EXPECT_EQ(target->host, *c.host);
        EXPECT_EQ(target->port, c.port);
        EXPECT_EQ(target->transport, c.transport);
    } else {
        EXPECT_FALSE(error.empty());
    }
}

// Builds the forwarding part of an action; the transport defaults to "tcp".
ForwardEventWork work(std::string target, std::string transport = "tcp") {
    ForwardEventWork w;
    w.Target = std::move(target);
    w.Transport = std::move(transport);
    return w;
}

// Without a port, the transport picks the default: 514 for tcp, 6514 for tls and 2514 for relp. An
// unknown transport such as sctp is read as Tcp. IPv6 is accepted in brackets with or without a
// port, and unbracketed when no port follows. An empty host, a port of 0, above 65535, non-numeric
// or empty, and an unclosed bracket are all rejected.
INSTANTIATE_TEST_SUITE_P(
    Table, ForwardTargetOf,
    ::testing::Values(TargetCase{"HostAndPort", work("central.example:1514"), "central.example", 1514},
                      TargetCase{"TcpDefaultPort", work("central"), "central", 514},
                      TargetCase{"TlsDefaultPort", work("central", "tls"), "central", 6514, Transport::Tls},
                      TargetCase{"RelpDefaultPort", work("central", "relp"), "central", 2514,
                                 Transport::Relp},
                      TargetCase{"Udp", work("10.1.2.3:5514", "udp"), "10.1.2.3", 5514, Transport::Udp},
                      TargetCase{"UnknownTransportIsTcp", work("c:1", "sctp"), "c", 1},
                      TargetCase{"Ipv6InBrackets", work("[2001:db8::1]:2514", "relp"), "2001:db8::1", 2514,
                                 Transport::Relp},
                      TargetCase{"Ipv6InBracketsNoPort", work("[::1]"), "::1", 514},
                      TargetCase{"Ipv6WithoutBrackets", work("2001:db8::1"), "2001:db8::1", 514},
                      TargetCase{"Empty", work(""), std::nullopt},
                      TargetCase{"PortOnly", work(":514"), std::nullopt},
                      TargetCase{"PortZero", work("c:0"), std::nullopt},
                      TargetCase{"PortTooLarge", work("c:65536"), std::nullopt},
                      TargetCase{"PortNotANumber", work("c:syslog"), std::nullopt},
                      TargetCase{"EmptyPort", work("c:"), std::nullopt},
                      TargetCase{"UnclosedBracket", work("[::1:514"), std::nullopt}),
    test::NameOf{});

TEST(ForwardDirectoryName, OnlyLettersDigitsDotsAndDashesStay) {
    // Each ':', '/', '[' and ']' becomes '_': "://[::" gives six underscores and "]:" two, while
    // relp, 1 and 2514 stay.
    EXPECT_EQ(forwardDirectoryName("relp://[::1]:2514"), "relp______1__2514");
    EXPECT_EQ(forwardDirectoryName("tcp://central-1.example:514"), "tcp___central-1.example_514");
}

// The fakes of every target, by the queue directory the hub asked for.
class ForwardingTest : public ::testing::Test {
protected:
    // Each opened queue is recorded under its directory with the data path stripped, such as
    // "/forward/tcp___a_1", and the last Limits seen are kept. Each connection goes to the
    // FakeTarget of the target's port.
    ForwardingTest()
        : reporter_(std::chrono::seconds(0), [](const std::string&) {}),
          forwarding_(
              reporter_,
              Forwarding::Config{
                  .dataDirectory = data_.path(),
                  .collector = "collector1",
                  .openQueue =
                      [this](const std::string& directory, ForwardQueue::Limits limits, std::string&) {
                          // A matching opening signals opening_ and blocks until release_ is set,
                          // so a test can act while update() is inside it. A promise can be set
                          // only once, so only one opening may match.
                          if (holdOpening_ && directory.ends_with(*holdOpening_)) {
                              opening_.set_value();
                              release_.wait();
                          }
                          std::lock_guard lock(mutex_);
                          auto queue = std::make_unique<test::FakeForwardQueue>();
                          // Recorded under mutex_ because openings and queue() lookups run on
                          // different threads.
                          queues_[directory.substr(data_.path().size())] = queue.get();
                          limits_ = limits;
                          return queue;
                      },
                  .connect =
                      [this](const ForwardTarget& target, const StopSignal&, int) {
                          std::lock_guard lock(mutex_);
                          // targets_[port] creates the fake target on first connect, so fake
                          // targets are told apart by port alone.
                          return std::make_unique<test::FakeConnection>(targets_[target.port]);
                      },
                  .forwarder = {},
                  .settings = nullptr}) {}

    // The address, facility and severity criteria are set wide, so that only the message pattern
    // decides a match.
    static ActionRecord forwardingAction(const std::string& target, const std::string& message = "*") {
        ActionRecord action;
        action.criteria.Message = message;
        action.criteria.IP = "0.0.0.0";
        action.criteria.Mask = "0";
        action.criteria.Facility = "*";
        action.criteria.Severity = "*";
        action.forwardEvent = work(target);
        return action;
    }
    // A fresh EventTargets per event lets two actions naming one target send that event once. The
    // batch then ends once for all messages, and every event carries PRI 13.
    void dispatch(const Settings& settings, const std::vector<std::string>& messages) {
        for (const std::string& message : messages) {
            Forwarding::EventTargets targets;
            for (std::size_t i = 0; i < settings.actionsArray.size(); ++i) {
                if (settings.actionsArray[i].forwardEvent) {
                    forwarding_.stage(settings, i,
                                      AcceptedEvent{"10.0.0.1", "web1", "User.Notice", message, 1.5, 13},
                                      targets);
                }
            }
        }
        forwarding_.endBatch();
    }
    test::FakeForwardQueue* queue(const std::string& directory) {
        std::lock_guard lock(mutex_);
        const auto it = queues_.find(directory);
        return it == queues_.end() ? nullptr : it->second;
    }
    // mutex_ is released before target.mutex is taken, so the two locks are never held together
    // here. The pointer stays valid because std::map never moves its elements.
    std::vector<std::string> received(std::uint16_t port) {
        test::FakeTarget* found = nullptr;
        {
            std::lock_guard lock(mutex_);
            found = &targets_[port];
        }
        test::FakeTarget& target = *found;
        std::lock_guard lock(target.mutex);
        return target.received;
    }

    test::TempDir data_;
    // The opening of the queue whose directory ends so waits, once, for release_.
    std::optional<std::string> holdOpening_;
    // Signalled by the held opening; release_ is shared so the opening thread can wait on it.
    std::promise<void> opening_;
    std::shared_future<void> release_;
    std::mutex mutex_;
    std::map<std::string, test::FakeForwardQueue*> queues_;
    std::map<std::uint16_t, test::FakeTarget> targets_;
    ForwardQueue::Limits limits_;
    // Members initialize in declaration order, so data_ and reporter_ exist before forwarding_ is
    // built from them. forwarding_ is also destroyed first, before the maps its fake callbacks
    // use.
    ErrorReporter reporter_;
    Forwarding forwarding_;
};

// Two actions naming one target share its queue, and an event both forward goes there once; a batch
// is one append per target, whatever its size.
TEST_F(ForwardingTest, ABatchIsOneAppendPerTargetAndOneKeyIsOneQueue) {
    auto settings = std::make_shared<Settings>();
    settings->iForwardQueueMegabytes = 3;
    settings->actionsArray = {forwardingAction("a:1"), forwardingAction("a:1"), forwardingAction("b:2")};
    forwarding_.update(settings);
    dispatch(*settings, {"one", "two", "three"});
    ASSERT_NE(queue("/forward/tcp___a_1"), nullptr);
    ASSERT_NE(queue("/forward/tcp___b_2"), nullptr);
    // Two of the three actions name a:1 and share a queue, so only two queues open.
    EXPECT_EQ(queues_.size(), 2u);
    EXPECT_EQ(queue("/forward/tcp___a_1")->appends.load(), 1);
    EXPECT_EQ(queue("/forward/tcp___b_2")->appends.load(), 1);
    // 3 MB becomes 3 << 20 = 3,145,728 bytes.
    EXPECT_EQ(limits_.maxBytes, std::uint64_t{3} << 20);
    // Port 1 gets each message once, although two actions name it.
    ASSERT_TRUE(test::waitUntil([&] { return received(1).size() == 3 && received(2).size() == 3; }, 5s));
    forwarding_.stop();
    EXPECT_EQ(received(1).size(), 3u);
    // The record opens with the event's PRI of 13.
    EXPECT_EQ(received(2)[0].substr(0, 4), "<13>");
    EXPECT_NE(received(2)[0].find(" web1 - - - [kestrelpoint@32473 collector=\"collector1\"] one"),
              std::string::npos)
        << received(2)[0];
    // One status entry per target, a:1 before b:2.
    const auto status = forwarding_.status();
    ASSERT_EQ(status.size(), 2u);
    EXPECT_EQ(status[0].target, "tcp://a:1");
    EXPECT_EQ(status[1].target, "tcp://b:2");
}

// A reload that no longer names a target stops it; named again, it goes on with the same queue.
TEST_F(ForwardingTest, AReloadStopsWhatItNoLongerNamesAndResumesItLater) {
    auto both = std::make_shared<Settings>();
    both->actionsArray = {forwardingAction("a:1"), forwardingAction("b:2")};
    forwarding_.update(both);
    auto onlyB = std::make_shared<Settings>();
    onlyB->actionsArray = {forwardingAction("b:2")};
    // onlyB no longer names a:1, so its forwarder stops and status lists b:2 alone.
    forwarding_.update(onlyB);
    ASSERT_EQ(forwarding_.status().size(), 1u);
    EXPECT_EQ(forwarding_.status()[0].target, "tcp://b:2");

    auto again = std::make_shared<Settings>();
    again->actionsArray = {forwardingAction("a:1")};
    forwarding_.update(again);
    // The event reaches port 1 once a:1 is named again.
    dispatch(*again, {"back"});
    EXPECT_EQ(queues_.size(), 2u) << "the queue of a:1 was opened once";
    ASSERT_TRUE(test::waitUntil([&] { return received(1).size() == 1; }, 5s));
}

// The batch of a thread that still holds the snapshot before a reload goes to the target it names.
// A reload that opens a queue (which reads through what a target left on disk) does so without the
// lock the receiving threads stage under: a batch under the settings in force goes on meanwhile,
// and one under the new settings waits for its targets to be in place.
TEST_F(ForwardingTest, AReloadOpensItsQueuesWhileBatchesGoOn) {
    auto before = std::make_shared<Settings>();
    before->actionsArray = {forwardingAction("a:1")};
    forwarding_.update(before);
    auto after = std::make_shared<Settings>();
    after->actionsArray = {forwardingAction("a:1"), forwardingAction("b:2")};
    std::promise<void> release;
    release_ = release.get_future().share();
    holdOpening_ = "tcp___b_2";
    std::future<void> opened = opening_.get_future();
    // update(after) blocks inside the opening of b:2 until release is set.
    std::thread reload([&] { forwarding_.update(after); });
    opened.wait();
    // A batch under the settings in force must append to a:1 at once, while the reload is still
    // opening.
    dispatch(*before, {"while the reload opens"});
    EXPECT_EQ(queue("/forward/tcp___a_1")->appends.load(), 1);
    // This batch names b:2, which is not in place yet. It runs on its own thread because it waits
    // for the reload.
    std::thread batch([&] { dispatch(*after, {"under the new settings"}); });
    release.set_value();
    reload.join();
    batch.join();
    ASSERT_NE(queue("/forward/tcp___b_2"), nullptr);
    EXPECT_EQ(queue("/forward/tcp___b_2")->appends.load(), 1);
    // a:1 got one append from each of the two batches.
    EXPECT_EQ(queue("/forward/tcp___a_1")->appends.load(), 2);
    forwarding_.stop();
}

TEST_F(ForwardingTest, AnOlderSnapshotStillForwardsToItsTarget) {
    auto old = std::make_shared<Settings>();
    old->actionsArray = {forwardingAction("a:1")};
    auto current = std::make_shared<Settings>();
    current->actionsArray = {forwardingAction("b:2")};
    forwarding_.update(current);
    // The snapshot no longer in force still names a:1, so the event goes to port 1.
    dispatch(*old, {"late"});
    ASSERT_TRUE(test::waitUntil([&] { return received(1).size() == 1; }, 5s));
}

// Sends nothing, so the runner's mail lane has no effect here.
class NoMail final : public MailSender {
public:
    void send(MailJob) override {}
};

class NoJournal final : public JournalWriter {
public:
    // Writes nothing and reports 0.
    int write(int, std::string_view) override { return 0; }
};

// The action runner's fourth lane: only the actions whose criteria match forward, each to its own
// target, with the event's PRI; what a batch staged goes out at its end.
TEST_F(ForwardingTest, TheActionRunnerForwardsWhatEachActionMatches) {
    NoMail mail;
    // The runner stages its forwarding actions through &forwarding_.
    ActionRunner runner(reporter_, mail, std::make_unique<NoJournal>(), ActionRunner::Limits{}, &forwarding_);
    auto settings = std::make_shared<Settings>();
    settings->actionsArray = {forwardingAction("a:1", "*disk*"), forwardingAction("b:2", "*cpu*")};
    forwarding_.update(settings);
    // "disk full" and "disk gone" match *disk* and go to port 1; "cpu hot" matches *cpu* and goes
    // to port 2. Each keeps its own PRI.
    for (const auto& [message, pri] : {std::pair{"disk full", 11u}, {"cpu hot", 12u}, {"disk gone", 10u}}) {
        runner.dispatch(*settings, AcceptedEvent{"10.0.0.1", "web1", "User.Notice", message, 1.5, pri});
    }
    EXPECT_EQ(queue("/forward/tcp___a_1")->appends.load(), 0) << "nothing before the batch's end";
    runner.endBatch();
    ASSERT_TRUE(test::waitUntil([&] { return received(1).size() == 2 && received(2).size() == 1; }, 5s));
    // The record starts with PRI 11 of "disk full", followed by "1 ".
    EXPECT_EQ(received(1)[0].substr(0, 6), "<11>1 ");
    EXPECT_TRUE(received(1)[1].ends_with("] disk gone")) << received(1)[1];
    EXPECT_EQ(received(2)[0].substr(0, 6), "<12>1 ");
}

} // namespace
} // namespace kp
