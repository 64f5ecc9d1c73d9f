/*
 * Exercises the syslog receiver thread end to end over real UDP sockets: the tests send datagrams
 * to loopback, read the day files back with storeLines, and compare them with the recorded
 * store-change notifications and dispatched action events. The fixture builds a SettingsHolder, an
 * ErrorReporter whose lines are captured, a recording notifier and dispatcher, and a HostResolver
 * whose lookups pass through a gate the test can hold and release. It then starts the receiver and
 * waits for its "Receiving syslog" report, so no test body sends before the socket is bound. The
 * standalone tests build their own receivers to cover binding, the receive-buffer wording and loss
 * reporting when appends fail or a day file stays locked.
 */
#include "Net.h"
#include "ServerProcess.h"
#include "SettingsDocument.h"
#include "StoreFile.h"
#include "StoreFormat.h"
#include "TempDir.h"
#include "daemon/ErrorReporter.h"
#include "daemon/SettingsHolder.h"
#include "receiver/HostName.h"
#include "receiver/HostResolver.h"
#include "receiver/SyslogThread.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netdb.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::storeLines;
using test::waitUntil;

// Records each batch together with how many lines the store held when it was posted.
class RecordingNotifier final : public StoreNotifier {
public:
    // Keeps the data directory so that each post can count the lines already on disk at that
    // moment.
    explicit RecordingNotifier(std::string directory) : directory_(std::move(directory)) {}
    void post(std::vector<StoreChange> batch) override {
        // Counts the lines before taking the lock, from the files themselves, so the number shows
        // whether the batch's lines were written before or after it was announced.
        const std::size_t stored = storeLines(directory_).size();
        std::lock_guard lock(mutex_);
        linesWhenPosted_.push_back(stored);
        for (auto& n : batch) {
            all_.push_back(std::move(n));
        }
        // Holds a running total rather than a batch size: batches of 3 and then 2 notifications
        // record 3 and then 5.
        batches_.push_back(all_.size());
    }
    // Returns a copy under the lock, so a test can read it while the receiver keeps posting from
    // its own thread.
    std::vector<StoreChange> all() const {
        std::lock_guard lock(mutex_);
        return all_;
    }
    // For each batch: lines in the store at posting, and notifications posted up to its end.
    std::vector<std::pair<std::size_t, std::size_t>> batches() const {
        std::lock_guard lock(mutex_);
        std::vector<std::pair<std::size_t, std::size_t>> out;
        // post pushes to linesWhenPosted_ and batches_ together under the lock, so both vectors
        // always have the same length and index i pairs them.
        for (std::size_t i = 0; i < batches_.size(); ++i) {
            out.emplace_back(linesWhenPosted_[i], batches_[i]);
        }
        return out;
    }

private:
    std::string directory_;
    mutable std::mutex mutex_;
    std::vector<StoreChange> all_;
    std::vector<std::size_t> linesWhenPosted_;
    std::vector<std::size_t> batches_;
};

// Owned copies of what dispatch received, so the test can inspect them after the call has
// returned.
struct DispatchedEvent {
    std::string senderAddress, host, priority, message;
    // Formatted with "%.0f" by the tests and compared with the stored line's Date text.
    double instant;
};

class RecordingDispatcher final : public ActionDispatcher {
public:
    // Ignores the settings and appends under the lock, because the receiver calls this from its
    // own thread while the test reads events().
    void dispatch(const Settings&, const AcceptedEvent& e) override {
        std::lock_guard lock(mutex_);
        events_.push_back({std::string(e.senderAddress), std::string(e.host), std::string(e.priority),
                           std::string(e.message), e.instant});
    }
    std::vector<DispatchedEvent> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<DispatchedEvent> events_;
};

// Sends one datagram to [::1]:port, or to `to` (its scope included) from `from` when given.
bool sendUdp6(std::uint16_t port, std::string_view datagram, const sockaddr_in6* from = nullptr) {
    UniqueFd fd(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    // The destination defaults to the IPv6 loopback address when no source is given.
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr = in6addr_loopback;
    if (from != nullptr) {
        // Binding to the given address makes the kernel send from it, so the receiver sees that
        // address as the sender.
        if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(from), sizeof *from) != 0) {
            return false;
        }
        // Copies the source, scope id included, as the destination, so a link-local datagram goes
        // out through that address's interface. The port is set on the next line.
        to = *from;
    }
    to.sin6_port = htons(port);
    // Succeeds only when the whole datagram went out in a single call.
    return ::sendto(fd.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to),
                    sizeof to) == static_cast<ssize_t>(datagram.size());
}

// A link-local address of one of this host's interfaces, with its scope; none when it has none.
std::optional<sockaddr_in6> linkLocalAddress() {
    // getifaddrs allocates the list; it is freed once, after the scan, whether or not an address
    // was found.
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<sockaddr_in6> found;
    // The loop stops at the first match, so at most one address is returned.
    for (const ifaddrs* entry = list; entry != nullptr && !found; entry = entry->ifa_next) {
        // Skips entries with no address, with a family other than IPv6, or on an interface that is
        // down.
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET6 &&
            (entry->ifa_flags & IFF_UP)) {
            const auto& address = *reinterpret_cast<const sockaddr_in6*>(entry->ifa_addr);
            if (IN6_IS_ADDR_LINKLOCAL(&address.sin6_addr)) {
                found = address;
                // Clears the port, so that binding to this address lets the kernel pick any free
                // one.
                found->sin6_port = 0;
            }
        }
    }
    ::freeifaddrs(list);
    return found;
}

// Stands in for the system's resolver: the real one, or, while held, one that never answers; a
// scripted one, once released, names each sender "h-a-b-c-d.example".
class GatedLookUp {
public:
    // Counts and announces the call before waiting, so asked() shows a lookup that is stuck behind
    // the gate.
    std::optional<std::string> operator()(std::string_view address) {
        std::unique_lock lock(mutex_);
        ++asked_;
        changed_.notify_all();
        // Blocks the resolver's caller for as long as hold() is in force.
        changed_.wait(lock, [&] { return !held_; });
        if (!scripted_) {
            lock.unlock();
            // Unlocks before the system lookup, so that a slow answer never blocks hold, release
            // or asked.
            return lookUpHostName(address);
        }
        std::string name = "h-" + std::string(address) + ".example";
        std::replace(name.begin(), name.end(), '.', '-');
        name.replace(name.size() - 8, 1, ".");
        return name;
    }
    void hold() {
        std::lock_guard lock(mutex_);
        held_ = true;
        // Nothing clears scripted_, so after one hold every later answer is scripted, even after
        // release.
        scripted_ = true;
    }
    void release() {
        std::lock_guard lock(mutex_);
        held_ = false;
        // Wakes every waiting lookup at once, not just one.
        changed_.notify_all();
    }
    std::size_t asked() {
        std::lock_guard lock(mutex_);
        return asked_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool held_ = false;
    bool scripted_ = false;
    std::size_t asked_ = 0;
};

class SyslogThreadTest : public ::testing::Test {
protected:
    // Captures each reported line into reported_ under linesMutex_, so tests can search the
    // reports with reportedContaining.
    SyslogThreadTest()
        : reporter_(std::chrono::seconds(0),
                    [this](const std::string& line) {
                        std::lock_guard lock(linesMutex_);
                        reported_.push_back(line);
                    }),
          notifier_(dir_.path()), settings_(dir_.path(), reporter_), port_(test::freeUdpPort()) {
        settings_.readSettingsAtStartUp(); // first start: default document
        // The resolver is started before the receiver is built with a pointer to it.
        resolver_.start();
        receiver_ = std::make_unique<SyslogThread>(
            settings_, reporter_, notifier_, &dispatcher_,
            SyslogThread::Config{.dataDirectory = dir_.path(), .port = port_, .hostNames = &resolver_});
        receiver_->start();
        // Sending before this report could reach a port that is not bound yet.
        EXPECT_TRUE(waitUntil([&] { return reportedContaining("Receiving syslog on UDP port") > 0; }, 5s));
    }

    ~SyslogThreadTest() override {
        // Runs before any member is destroyed. receiver_ and then resolver_ go first, and a lookup
        // still blocked on the gate would otherwise keep the resolver from stopping.
        lookUp_.release(); // a test that failed while the lookup was held leaves no worker waiting
    }

    std::size_t reportedContaining(const std::string& text) {
        std::lock_guard lock(linesMutex_);
        std::size_t n = 0;
        for (const auto& l : reported_) {
            // Each reported line adds 0 or 1, so a line that holds the text twice counts once.
            n += l.find(text) != std::string::npos;
        }
        return n;
    }

    bool waitForLines(std::size_t count) {
        // Waits for at least count lines, polling the files for up to ten seconds.
        return waitUntil([&] { return storeLines(dir_.path()).size() >= count; }, 10s);
    }

    // Members are built in this order and destroyed in reverse. dir_ exists before notifier_ and
    // settings_ take its path, reporter_ before all its users, and lookUp_ before resolver_, whose
    // lookup calls it and which it therefore outlives.
    test::TempDir dir_;
    std::mutex linesMutex_;
    std::vector<std::string> reported_;
    ErrorReporter reporter_;
    RecordingNotifier notifier_;
    RecordingDispatcher dispatcher_;
    SettingsHolder settings_;
    // A free port is picked when the fixture is built and given to the receiver's Config.
    std::uint16_t port_;
    GatedLookUp lookUp_;
    // Every lookup the resolver makes goes through lookUp_, so tests can hold, count and script
    // the answers.
    HostResolver resolver_{reporter_,
                           {.stopGrace = std::chrono::milliseconds(100),
                            .lookUp = [this](std::string_view address) { return lookUp_(address); }}};
    // Built in the constructor body, after resolver_ has started; destroyed first of all the
    // members.
    std::unique_ptr<SyslogThread> receiver_;
};

TEST_F(SyslogThreadTest, StoresAnnouncesBeforeWritingAndDispatchesInArrivalOrder) {
    test::UdpSender sender(port_);
    // 700 datagrams from one sender; arrival order on one socket lets index i match event i
    // everywhere below.
    constexpr int kCount = 700; // several batches
    for (int i = 0; i < kCount; ++i) {
        ASSERT_TRUE(sender.send("<13>Dec  7 12:34:56 host prog: event " + std::to_string(i)));
    }
    ASSERT_TRUE(waitForLines(kCount));
    const auto lines = storeLines(dir_.path());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCount));
    const auto notes = notifier_.all();
    // Exactly one Set notification per stored line.
    ASSERT_EQ(notes.size(), lines.size());
    ASSERT_TRUE(
        waitUntil([&] { return dispatcher_.events().size() == static_cast<std::size_t>(kCount); }, 5s));
    const auto events = dispatcher_.events();
    // Line i, notification i and dispatched event i must all describe datagram i, which checks
    // that storing and dispatch keep arrival order.
    for (int i = 0; i < kCount; ++i) {
        const auto event = parseStoreLine(lines[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(event);
        // Priority 13 is 8 × 1 + 5, that is facility 1 (user) and severity 5 (notice).
        EXPECT_EQ(event->Priority, "User.Notice");
        // The stored Host is the sender's address, not the "host" word inside the datagram.
        EXPECT_EQ(event->Host, "127.0.0.1");
        // The syslog timestamp is stripped; the rest of the text, its host word included, is the
        // message.
        EXPECT_EQ(event->Message, "host prog: event " + std::to_string(i));
        const auto& n = notes[static_cast<std::size_t>(i)];
        EXPECT_EQ(n,
                  (StoreChange{StoreChange::Kind::Set, std::string(event->Date), std::string(event->Priority),
                               std::string(event->Host), std::string(event->Message)}));
        const auto& e = events[static_cast<std::size_t>(i)];
        EXPECT_EQ(e.message, event->Message);
        EXPECT_EQ(e.senderAddress, "127.0.0.1");
        EXPECT_EQ(e.host, "127.0.0.1");
        char date[32];
        // The event's instant, rounded to a whole number, must be the stored line's Date text.
        std::snprintf(date, sizeof date, "%.0f", e.instant);
        EXPECT_EQ(event->Date, date);
    }
    // A batch announced before it is written sees exactly the lines of the earlier batches: if the
    // first batch has 3 notifications it pairs with 0 lines, and the next must see 3.
    std::size_t before = 0;
    for (const auto& [linesWhenPosted, notifiedUpTo] : notifier_.batches()) {
        EXPECT_EQ(linesWhenPosted, before) << "a batch must be announced before its lines are written";
        before = notifiedUpTo;
    }
}

// One socket takes both families: an IPv4 sender is stored as dotted text (never as the
// IPv4-mapped "::ffff:127.0.0.1" the socket sees), an IPv6 one in compressed form; the actions'
// criteria see the same text.
TEST_F(SyslogThreadTest, IPv4SendersAreStoredDottedAndIPv6OnesCompressed) {
    test::UdpSender sender(port_);
    ASSERT_TRUE(sender.send("<13>over IPv4"));
    // Waits for the first line before sending the second, so their order in the file is fixed.
    ASSERT_TRUE(waitForLines(1));
    ASSERT_TRUE(sendUdp6(port_, "<13>over IPv6"));
    ASSERT_TRUE(waitForLines(2));
    const auto lines = storeLines(dir_.path());
    ASSERT_EQ(lines.size(), 2u);
    // The date field comes before this comma-separated tail, so the test looks for a substring.
    EXPECT_NE(lines[0].find(",User.Notice,127.0.0.1,over IPv4"), std::string::npos) << lines[0];
    EXPECT_NE(lines[1].find(",User.Notice,::1,over IPv6"), std::string::npos) << lines[1];
    ASSERT_TRUE(waitUntil([&] { return dispatcher_.events().size() == 2; }, 5s));
    EXPECT_EQ(dispatcher_.events()[0].senderAddress, "127.0.0.1");
    EXPECT_EQ(dispatcher_.events()[1].senderAddress, "::1");
}

// A link-local sender is stored as its address without the zone, which would name this host's
// interface, not the sender.
TEST_F(SyslogThreadTest, ALinkLocalSenderIsStoredWithoutItsZone) {
    const auto from = linkLocalAddress();
    if (!from) {
        GTEST_SKIP() << "no interface here has a link-local IPv6 address";
    }
    char text[INET6_ADDRSTRLEN];
    ASSERT_NE(::inet_ntop(AF_INET6, &from->sin6_addr, text, sizeof text), nullptr);
    // A link-local address needs a nonzero scope id to pick the outgoing interface.
    ASSERT_NE(from->sin6_scope_id, 0u);
    ASSERT_TRUE(sendUdp6(port_, "<13>from the link", &*from));
    ASSERT_TRUE(waitForLines(1));
    const auto lines = storeLines(dir_.path());
    const auto event = parseStoreLine(lines.at(0));
    ASSERT_TRUE(event);
    EXPECT_EQ(event->Host, text);
    // A stored address must carry no "%" zone suffix.
    EXPECT_EQ(event->Host.find('%'), std::string_view::npos);
}

TEST_F(SyslogThreadTest, EmptyDatagramsLeaveNoTrace) {
    test::UdpSender sender(port_);
    sender.send("<13>");
    // A datagram of whitespace and non-printing bytes only, with no priority.
    sender.send("\t\r\x01\xff");
    sender.send("<13>Dec  7 12:34:56 "); // a message that is only its timestamp is empty too
    // The receiver handles datagrams in order, so once this line appears the three before it have
    // been handled.
    sender.send("<13>after");
    ASSERT_TRUE(waitForLines(1));
    // A short pause gives a line wrongly stored from an earlier datagram time to appear before
    // counting.
    std::this_thread::sleep_for(50ms);
    const auto lines = storeLines(dir_.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find(",User.Notice,127.0.0.1,after"), std::string::npos);
    // Empty datagrams are not announced either.
    EXPECT_EQ(notifier_.all().size(), 1u);
}

TEST_F(SyslogThreadTest, DayFileIsCreatedWithMode0660AndDeletedDirectoryIsRecreatedWithMode2770) {
    test::UdpSender sender(port_);
    sender.send("<13>first");
    ASSERT_TRUE(waitForLines(1));
    // Removes the whole data directory, the day file written for "first" included.
    std::filesystem::remove_all(dir_.path());
    sender.send("<13>second");
    // The store was emptied, so a single line again means "second" has been written.
    ASSERT_TRUE(waitForLines(1));
    const auto files = listStoreFiles(dir_.path());
    ASSERT_EQ(files.size(), 1u);
    struct stat st {};
    ASSERT_EQ(::stat(files[0].c_str(), &st), 0);
    // The 07777 mask keeps the permission bits and the setuid, setgid and sticky bits.
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    ASSERT_EQ(::stat(dir_.path().c_str(), &st), 0);
    // 02770 is the setgid bit plus read, write and search for owner and group.
    EXPECT_EQ(st.st_mode & 07777, 02770u);
    const auto lines = storeLines(dir_.path());
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("second"), std::string::npos);
}

TEST_F(SyslogThreadTest, StoresLookedUpNameWhenHostsAreDisplayed) {
    auto document = defaultSettingsDocument();
    document["hostsDisplay"] = true;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    // Rereads the settings file just written, so hostsDisplay is on before any datagram is sent.
    settings_.readSettings();
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char name[NI_MAXHOST];
    std::string expected = "127.0.0.1";
    // With NI_NAMEREQD, getnameinfo fails when loopback has no name, and the expected host then
    // stays the address.
    if (::getnameinfo(reinterpret_cast<sockaddr*>(&loopback), sizeof loopback, name, sizeof name, nullptr, 0,
                      NI_NAMEREQD) == 0) {
        expected = name;
    }
    test::UdpSender sender(port_);
    sender.send("<13>who");
    ASSERT_TRUE(waitForLines(1));
    // The first event is stored before any lookup has answered, so it carries the address.
    EXPECT_EQ(parseStoreLine(storeLines(dir_.path()).at(0))->Host, "127.0.0.1") << "not known yet";
    // Known once the resolver has answered.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Each poll sends another datagram, since only events stored after the answer can
            // carry the name.
            sender.send("<13>who");
            const auto lines = storeLines(dir_.path());
            // waitForLines(1) above ensures lines is not empty when back() is read.
            return parseStoreLine(lines.back())->Host == expected;
        },
        10s));
    EXPECT_EQ(lookUp_.asked(), 1u) << "one lookup per sender";
    ASSERT_TRUE(waitUntil([&] { return dispatcher_.events().size() == storeLines(dir_.path()).size(); }, 5s));
    for (const auto& event : dispatcher_.events()) {
        // Only the stored Host changes; the dispatched sender address stays the numeric address.
        EXPECT_EQ(event.senderAddress, "127.0.0.1"); // criteria always see the address
    }
}

// While the resolver never answers, a stream from many senders is stored whole, each event with its
// sender's address, each sender looked up once; the names stand in the events after the answers.
TEST_F(SyslogThreadTest, AResolverThatNeverAnswersCostsNoEventAndNamesComeAfterTheAnswers) {
    auto document = defaultSettingsDocument();
    document["hostsDisplay"] = true;
    ASSERT_TRUE(writeSettingsDocument(dir_.file("Kestrelpoint.ini"), document));
    settings_.readSettings();
    // hold also switches the gate to scripted names, so every answer after release is predictable.
    lookUp_.hold();
    constexpr int kSenders = 100;
    constexpr int kEach = 200;
    std::vector<UniqueFd> senders;
    for (int i = 0; i < kSenders; ++i) {
        senders.emplace_back(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(0x7F000002u + static_cast<std::uint32_t>(i)); // 127.0.0.2 and on
        ASSERT_EQ(::bind(senders.back().get(), reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    auto sendFromEach = [&](const std::string& text) {
        for (auto& fd : senders) {
            ASSERT_EQ(
                ::sendto(fd.get(), text.data(), text.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                static_cast<ssize_t>(text.size()));
        }
    };
    // 200 rounds from 100 senders make 20000 datagrams, all sent while the resolver is held.
    for (int round = 0; round < kEach; ++round) {
        sendFromEach("<13>round " + std::to_string(round));
        if (round % 20 == 0) {
            std::this_thread::sleep_for(2ms); // stay below what the socket buffer holds
        }
    }
    ASSERT_TRUE(waitForLines(kSenders * kEach));
    auto lines = storeLines(dir_.path());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kSenders * kEach));
    for (const auto& line : lines) {
        // Every event stored during the hold carries its sender's address, not a name.
        EXPECT_TRUE(parseStoreLine(line)->Host.starts_with("127.0.0.")) << line;
    }
    EXPECT_EQ(lookUp_.asked(), 1u) << "the first lookup never ends; the others wait in the queue";

    lookUp_.release();
    // After release, each of the 100 senders is asked for once.
    ASSERT_TRUE(waitUntil([&] { return lookUp_.asked() == kSenders; }, 10s));
    std::string name;
    ASSERT_TRUE(waitUntil([&] { return resolver_.nameOf("127.0.0.101", name); }, 10s)); // the last answered
    sendFromEach("<13>named");
    ASSERT_TRUE(waitForLines(kSenders * kEach + kSenders));
    lines = storeLines(dir_.path());
    std::set<std::string> hosts;
    // Looks only at the lines from the final "named" round.
    for (std::size_t i = kSenders * kEach; i < lines.size(); ++i) {
        hosts.insert(std::string(parseStoreLine(lines[i])->Host));
    }
    // 100 distinct hosts, including the first and the last scripted names, show that each sender
    // is stored under its own name.
    EXPECT_EQ(hosts.size(), static_cast<std::size_t>(kSenders));
    EXPECT_TRUE(hosts.contains("h-127-0-0-2.example"));
    EXPECT_TRUE(hosts.contains("h-127-0-0-101.example"));
}

// Another writer rewrites the day file under the flock protocol (removing lines) while the receiver
// keeps it open and appends: every line is either still there or was removed by the rewriter.
TEST_F(SyslogThreadTest, ConcurrentRewritesUnderFlockLoseNoLine) {
    test::UdpSender sender(port_);
    sender.send("<13>seq 0");
    ASSERT_TRUE(waitForLines(1));
    // The single day file that "seq 0" created; the rewriter works on this path.
    const std::string path = listStoreFiles(dir_.path()).at(0);
    constexpr int kCount = 20000;
    std::atomic<bool> done{false};
    // Written only by the rewriter thread until join; read only after it.
    std::multiset<std::string> removed;
    int deletions = 0;
    std::thread rewriter([&] {
        int round = 0;
        while (!done) {
            ++round;
            std::vector<std::string> taken;
            // Every fifth round deletes the file whole; otherwise lines ending in 7 go.
            const auto result = rewriteLocked(path, [&](std::string_view line) {
                                    // Every fifth round drops every line; otherwise only lines
                                    // ending in 7 are dropped.
                                    if (round % 5 == 0 || line.ends_with('7')) {
                                        taken.emplace_back(line);
                                        return false;
                                    }
                                    return true;
                                }).result;
            // The dropped lines count as removed only when the rewrite took effect; otherwise they
            // are still in the file.
            if (result == RewriteResult::Deleted || result == RewriteResult::Rewritten) {
                removed.insert(taken.begin(), taken.end());
            }
            deletions += result == RewriteResult::Deleted ? 1 : 0;
            std::this_thread::sleep_for(1ms);
        }
    });
    // Starts at 1 because "seq 0" was sent already, so kCount lines in all.
    for (int i = 1; i < kCount; ++i) {
        ASSERT_TRUE(sender.send("<13>seq " + std::to_string(i)));
        if (i % 500 == 0) {
            std::this_thread::sleep_for(2ms); // stay below what the socket buffer holds
        }
    }
    // Notifications come before writes, so reaching kCount here does not yet mean that every line
    // is on disk.
    ASSERT_TRUE(waitUntil([&] { return notifier_.all().size() == kCount; }, 20s));
    std::this_thread::sleep_for(50ms);
    done = true;
    rewriter.join();
    // Lines that found the file locked by the last rewrite wait in the writer's queue for its next
    // retry, which a loaded machine may hold back past the sleep above.
    ASSERT_TRUE(waitUntil([&] { return removed.size() + storeLines(dir_.path()).size() >= kCount; }, 10s));
    // Lines still in the file plus lines the rewriter removed should account for every event sent.
    std::multiset<std::string> seen(removed);
    for (const auto& line : storeLines(dir_.path())) {
        seen.insert(line);
    }
    // A multiset keeps duplicates, so this size would also grow with a line written twice; the
    // distinct messages below tell the two cases apart.
    ASSERT_EQ(seen.size(), static_cast<std::size_t>(kCount));
    std::set<std::string> messages;
    for (const auto& line : seen) {
        messages.insert(std::string(parseStoreLine(line)->Message));
    }
    EXPECT_EQ(messages.size(), static_cast<std::size_t>(kCount)) << "each line exactly once";
    // At least one rewrite deleted the whole file, so the test covered the file vanishing under
    // the receiver.
    EXPECT_GT(deletions, 0);
}

} // namespace
} // namespace kp

namespace kp {
namespace {

// A socket handed in (as systemd's socket activation does) is used as it is: the receiver binds
// none of its own, so the configured port, held by someone else here, is never tried.
TEST(SyslogThreadBind, AHandedInSocketIsUsedInsteadOfBindingOne) {
    test::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> reported;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reported.push_back(line);
    });
    auto saw = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return std::any_of(reported.begin(), reported.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    NullStoreNotifier notifier;
    SettingsHolder settings(dir.path(), reporter);
    settings.readSettingsAtStartUp();
    // heldPort is bound by another socket, so the receiver could not bind it itself.
    const std::uint16_t heldPort = test::freeUdpPort();
    UniqueFd blocker(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in held{};
    held.sin_family = AF_INET;
    held.sin_port = htons(heldPort);
    ASSERT_EQ(::bind(blocker.get(), reinterpret_cast<sockaddr*>(&held), sizeof held), 0);

    UniqueFd handed(::socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const int dualStack = 0;
    // IPV6_V6ONLY off lets the one IPv6 socket also receive IPv4 datagrams.
    ASSERT_EQ(::setsockopt(handed.get(), IPPROTO_IPV6, IPV6_V6ONLY, &dualStack, sizeof dualStack), 0);
    sockaddr_in6 any{};
    any.sin6_family = AF_INET6;
    any.sin6_addr = in6addr_any;
    // Port 0 in any lets the kernel pick a free port, read back below with getsockname.
    ASSERT_EQ(::bind(handed.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    socklen_t length = sizeof any;
    ASSERT_EQ(::getsockname(handed.get(), reinterpret_cast<sockaddr*>(&any), &length), 0);
    const std::uint16_t port = ntohs(any.sin6_port);

    SyslogThread receiver(
        settings, reporter, notifier, nullptr,
        SyslogThread::Config{.dataDirectory = dir.path(), .port = heldPort, .socket = std::move(handed)});
    receiver.start();
    ASSERT_TRUE(waitUntil(
        [&] { return saw("Receiving syslog on UDP port " + std::to_string(port) + " (IPv6 and IPv4)"); }, 5s))
        << ::testing::PrintToString(reported);
    test::UdpSender sender(port);
    ASSERT_TRUE(sender.send("<13>through the handed-in socket"));
    ASSERT_TRUE(sendUdp6(port, "<13>and over IPv6"));
    // One datagram over IPv4 and one over IPv6 must both reach the store through the handed-in
    // socket.
    EXPECT_TRUE(waitUntil([&] { return storeLines(dir.path()).size() == 2; }, 10s));
    receiver.stop();
    // No bind was attempted, so nothing reports a bind failure.
    EXPECT_FALSE(saw("Failed to bind"));
}

TEST(SyslogThreadBind, APortInUseIsReportedAndRetriedUntilItIsFree) {
    test::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> reported;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reported.push_back(line);
    });
    auto saw = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return std::any_of(reported.begin(), reported.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    NullStoreNotifier notifier;
    SettingsHolder settings(dir.path(), reporter);
    const std::uint16_t port = test::freeUdpPort();
    UniqueFd blocker(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    // Holds the port on the IPv4 wildcard, so the receiver's own bind fails.
    ASSERT_EQ(::bind(blocker.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);

    SyslogThread receiver(settings, reporter, notifier, nullptr,
                          SyslogThread::Config{.dataDirectory = dir.path(), .port = port});
    receiver.start();
    // The first failed attempt is reported with the port number.
    ASSERT_TRUE(waitUntil([&] { return saw("Failed to bind UDP port " + std::to_string(port)); }, 5s));
    // Closing the blocker frees the port, and the receiver's next retry can bind it.
    blocker.reset();
    EXPECT_TRUE(waitUntil([&] { return saw("Receiving syslog on UDP port " + std::to_string(port)); }, 10s));
    receiver.stop(); // a stop during the retry wait or the receive loop ends the thread
}

} // namespace
} // namespace kp

namespace kp {
namespace {

TEST(ReceiveBufferLine, SaysWhatWasAskedForAndWhatTheKernelGrantedInMiB) {
    // The second argument is the raw size the kernel reports, which is twice the grant: 128 MiB
    // reported means 64 MiB granted.
    EXPECT_EQ(describeReceiveBuffer(64 << 20, 128 << 20),
              "receive buffer: asked for 64 MiB, the kernel granted 64 MiB (128 MiB with its bookkeeping)");
    // Without CAP_NET_ADMIN the grant stops at net.core.rmem_max (here Debian's 208 KiB).
    EXPECT_EQ(describeReceiveBuffer(64 << 20, 425984),
              "receive buffer: asked for 64 MiB, the kernel granted 208 KiB (416 KiB with its bookkeeping); "
              "net.core.rmem_max caps it where CAP_NET_ADMIN is missing");
    // 5 MiB reported halves to 2.5 MiB granted, below the 64 MiB asked, so the rmem_max note is
    // added.
    EXPECT_EQ(describeReceiveBuffer(64 << 20, 5 << 20),
              "receive buffer: asked for 64 MiB, the kernel granted 2.5 MiB (5 MiB with its bookkeeping); "
              "net.core.rmem_max caps it where CAP_NET_ADMIN is missing");
}

// An unusable KESTRELPOINT_PORT is said, not silently replaced by 514. The test holds 514 itself (or
// cannot, and then neither can the receiver), so the receiver never takes the real syslog port.
TEST(SyslogThreadBind, AnInvalidPortSettingIsReportedAndTheDefaultPortUsed) {
    test::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> reported;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reported.push_back(line);
    });
    auto saw = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return std::any_of(reported.begin(), reported.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    NullStoreNotifier notifier;
    SettingsHolder settings(dir.path(), reporter);
    UniqueFd blocker(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(514);
    (void)::bind(blocker.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);

    ::setenv("KESTRELPOINT_PORT", "51x4", 1);
    SyslogThread receiver(
        settings, reporter, notifier, nullptr,
        SyslogThread::Config{.dataDirectory = dir.path(), .port = configuredSyslogPort(reporter)});
    ::unsetenv("KESTRELPOINT_PORT");
    receiver.start();
    EXPECT_TRUE(
        saw("Ignoring KESTRELPOINT_PORT \"51x4\": not a port number from 1 to 65535; using UDP port 514"));
    // The receiver falls back to 514 and reports that it cannot bind it.
    EXPECT_TRUE(waitUntil([&] { return saw("Failed to bind UDP port 514"); }, 5s));
    receiver.stop();
}

} // namespace
} // namespace kp

namespace kp {
namespace {

// Every event lost on the way into the store is counted, and the count is reported when it grows,
// also when no further failure follows to trigger a report.
TEST(SyslogThreadLosses, EventsLostAfterAReportAreReportedWithoutAFurtherFailure) {
    test::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> reported;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reported.push_back(line);
    });
    auto saw = [&](const std::string& text) {
        std::lock_guard lock(mutex);
        return std::any_of(reported.begin(), reported.end(),
                           [&](const std::string& l) { return l.find(text) != std::string::npos; });
    };
    NullStoreNotifier notifier;
    SettingsHolder settings(dir.path(), reporter);
    settings.readSettingsAtStartUp();
    const std::uint16_t port = test::freeUdpPort();
    SyslogThread receiver(
        settings, reporter, notifier, nullptr,
        SyslogThread::Config{.dataDirectory = dir.path(), .port = port, .lossInterval = 1s});
    receiver.start();
    ASSERT_TRUE(waitUntil([&] { return saw("Receiving syslog on UDP port"); }, 5s));
    test::UdpSender sender(port);
    sender.send("<13>stored");
    ASSERT_TRUE(waitUntil([&] { return storeLines(dir.path()).size() == 1; }, 10s));
    // A directory in the day file's place: every append fails from now on.
    const std::string day = listStoreFiles(dir.path()).at(0);
    std::filesystem::remove(day);
    // A directory now stands in the day file's path.
    std::filesystem::create_directory(day);

    sender.send("<13>lost first");
    // The first failure is reported with a count of 1 and names the day file.
    ASSERT_TRUE(waitUntil([&] { return saw("Failed to store 1 events in " + day + ": "); }, 10s))
        << ::testing::PrintToString(reported);
    for (int i = 0; i < 5; ++i) {
        sender.send("<13>lost later");
    }
    // 1 + 5 = 6: the later losses raise the total, and it is reported without any further failure.
    EXPECT_TRUE(waitUntil([&] { return saw("(6 lost in all)"); }, 10s)) << ::testing::PrintToString(reported);
    EXPECT_TRUE(saw("more events since the last report, the last in " + day));
    receiver.stop();
}

// Lines a stop leaves waiting for a locked day file are counted and reported as the receiver
// ends, although the loss report's interval has not passed.
TEST(SyslogThreadLosses, LinesADayFileLockHoldsAtTheStopAreReportedAsTheReceiverEnds) {
    test::TempDir dir;
    std::mutex mutex;
    std::vector<std::string> reported;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& line) {
        std::lock_guard lock(mutex);
        reported.push_back(line);
    });
    NullStoreNotifier notifier;
    SettingsHolder settings(dir.path(), reporter);
    settings.readSettingsAtStartUp();
    const std::uint16_t port = test::freeUdpPort();
    SyslogThread receiver(
        settings, reporter, notifier, nullptr,
        SyslogThread::Config{.dataDirectory = dir.path(), .port = port, .lossInterval = 3600s});
    receiver.start();
    ASSERT_TRUE(waitUntil(
        [&] {
            std::lock_guard lock(mutex);
            return !reported.empty(); // the line saying it receives
        },
        5s));
    test::UdpSender sender(port);
    sender.send("<13>stored");
    ASSERT_TRUE(waitUntil([&] { return storeLines(dir.path()).size() == 1; }, 10s));
    const std::string day = listStoreFiles(dir.path()).at(0);
    UniqueFd held(::open(day.c_str(), O_RDONLY | O_CLOEXEC));
    // An exclusive flock on a separate open of the file makes the receiver's own lock attempt on
    // the day file wait.
    ASSERT_EQ(::flock(held.get(), LOCK_EX), 0);

    sender.send("<13>held at the stop");
    // Exactly one report of this one line is expected when stop returns.
    receiver.stop(); // stores what the socket holds: this line waits for the lock, then is lost
    // Holds the reporter's mutex while counting the captured lines.
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count_if(reported.begin(), reported.end(),
                            [&](const std::string& l) {
                                return l.find("Failed to store 1 events in " + day +
                                              ": the day file was still locked when the receiver stopped") !=
                                       std::string::npos;
                            }),
              1)
        << ::testing::PrintToString(reported);
}

} // namespace
} // namespace kp
