// The built server while another process holds a day file's lock (`flock -x <day file> sleep N`).
#include "BusSubscriber.h"
#include "Net.h"
#include "PrivateBus.h"
#include "ServerProcess.h"
#include "StoreFormat.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <sys/file.h>

#include <gtest/gtest.h>

#include <set>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;
using test::storeLines;
using test::waitUntil;

// True while some other open file of `path` holds its flock.
bool lockedElsewhere(const std::string& path) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd || ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
        return false; // closing the descriptor drops what we took
    }
    return errno == EWOULDBLOCK;
}

TEST(StoreLockE2e, ALockHeldByAnotherProcessIsReportedWhileReceptionGoesOnAndNothingIsLost) {
    test::PrivateBus bus;
    test::BusSubscriber subscriber(bus.address());
    test::ServerProcess server(bus.address());
    ASSERT_TRUE(server.waitUntilReady());
    test::UdpSender sender(server.port());
    ASSERT_TRUE(sender.send("<13>event 0"));
    ASSERT_TRUE(waitUntil([&] { return storeLines(server.dataDirectory()).size() == 1; }, 10s));
    const std::string day = listStoreFiles(server.dataDirectory()).at(0);

    test::Process holder({"/usr/bin/flock", "-x", day, "sleep", "8"}, {});
    ASSERT_TRUE(waitUntil([&] { return lockedElsewhere(day); }, 10s));
    constexpr int kCount = 200;
    for (int i = 1; i <= kCount; ++i) {
        ASSERT_TRUE(sender.send("<13>event " + std::to_string(i)));
    }
    // The receiver does not wait for the lock: it goes on announcing what arrives, and says which
    // file holds it up.
    EXPECT_TRUE(subscriber.waitFor(kCount + 1, 4s)) << subscriber.received().size();
    EXPECT_TRUE(waitUntil(
        [&] {
            const std::string errors = server.errorOutput();
            return errors.find("locked") != std::string::npos && errors.find(day) != std::string::npos;
        },
        4s))
        << server.errorOutput();
    EXPECT_TRUE(holder.running()) << "the checks above must see the lock still held";

    ASSERT_TRUE(waitUntil([&] { return !holder.running(); }, 20s));
    ASSERT_TRUE(waitUntil([&] { return storeLines(server.dataDirectory()).size() >= kCount + 1; }, 20s));
    std::this_thread::sleep_for(200ms); // a duplicate would show up now
    const auto lines = storeLines(server.dataDirectory());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kCount + 1));
    for (int i = 0; i <= kCount; ++i) {
        const auto event = parseStoreLine(lines[static_cast<std::size_t>(i)]);
        ASSERT_TRUE(event);
        EXPECT_EQ(event->Message, "event " + std::to_string(i)) << "stored in arrival order";
    }
}

} // namespace
} // namespace kp
