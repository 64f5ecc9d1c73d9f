/*
 * Tests StoreWriter, which appends lines to day files under each file's flock. Lines for a file
 * that another holder has locked are queued, and they are written in order once retry finds the
 * lock free. HeldLock plays that other holder, and every line the ErrorReporter emits is collected
 * in reported_ so the tests can count messages. The queue has a size limit, and flush gives up
 * after a timeout, counting whatever is left as lost.
 */
#include "StoreFile.h"
#include "TempDir.h"
#include "daemon/ErrorReporter.h"
#include "receiver/StoreWriter.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

namespace kp {
namespace {

using namespace std::chrono_literals;

// Reads the whole file; a file that does not exist yields empty text.
std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Another open file of `path` holding its flock, as `flock -x <path>` would.
class HeldLock {
public:
    // O_CREAT lets the lock be taken before the writer has created the file. The members are
    // destroyed in reverse order, so lock_ is released before fd_ is closed.
    explicit HeldLock(const std::string& path)
        : fd_(::open(path.c_str(), O_RDONLY | O_CREAT | O_CLOEXEC, 0644)),
          lock_(FileLock::acquire(fd_.get())) {}
    void release() { lock_.reset(); }

private:
    UniqueFd fd_;
    std::optional<FileLock> lock_;
};

class StoreWriterTest : public ::testing::Test {
protected:
    // Counts the reported lines that contain the text, so a test can check that a message came
    // exactly once.
    std::size_t reportedContaining(const std::string& text) const {
        return static_cast<std::size_t>(
            std::count_if(reported_.begin(), reported_.end(),
                          [&](const std::string& line) { return line.find(text) != std::string::npos; }));
    }

    test::TempDir dir_;
    std::vector<std::string> reported_;
    ErrorReporter reporter_{0s, [this](const std::string& line) { reported_.push_back(line); }};
};

TEST_F(StoreWriterTest, ALockedFileHoldsUpOnlyItsOwnLinesWhichFollowInOrderOnceItIsFree) {
    const std::string locked = dir_.file("2026-12-07.log");
    const std::string free = dir_.file("2026-12-08.log");
    HeldLock holder(locked);
    StoreWriter writer(reporter_);

    // The last argument is the number of events in the lines, here 1, 1 and 2, which add up to the
    // "3 events wait" in the report.
    writer.write(locked, "1\n", 1);
    writer.write(free, "a\n", 1);
    writer.write(locked, "2\n3\n", 2);
    EXPECT_TRUE(writer.waiting());
    EXPECT_EQ(readFile(locked), "");
    EXPECT_EQ(readFile(free), "a\n") << "another day's file is not held up";
    // A retry before kLockReportAfter has passed, with the lock still held, reports nothing.
    writer.retry();
    EXPECT_EQ(reportedContaining("locked"), 0u) << "a short wait is no failure";

    std::this_thread::sleep_for(StoreWriter::kLockReportAfter + 100ms);
    writer.retry();
    // Two retries after the delay still give a single report, so the locked message is not
    // repeated on every retry.
    writer.retry();
    EXPECT_EQ(reportedContaining("The day file " + locked +
                                 " has been locked for more than a second; 3 events wait"),
              1u);

    holder.release();
    // Once the lock is released, one retry writes all the queued lines in the order they were
    // written.
    writer.retry();
    EXPECT_FALSE(writer.waiting());
    EXPECT_EQ(readFile(locked), "1\n2\n3\n");
    EXPECT_EQ(writer.lost(), 0u);
    EXPECT_EQ(reportedContaining("Failed"), 0u);
}

TEST_F(StoreWriterTest, LinesTheQueueCannotHoldOrTheStopLeavesAreCountedAsLost) {
    const std::string path = dir_.file("2026-12-07.log");
    HeldLock holder(path);
    // With a limit of 10, the first 6-byte line fits, and the second, which would bring the total
    // to 12, is refused at once and counted as lost.
    StoreWriter writer(reporter_, 10);

    writer.write(path, "12345\n", 1);
    writer.write(path, "67890\n", 1);
    EXPECT_EQ(writer.lost(), 1u);
    EXPECT_EQ(reportedContaining("Failed to store 1 events in " + path), 1u);

    // flush waits up to 50 ms for the lock. It is still held, so the queued line is dropped as
    // well, lost becomes 2, and the queue is left empty.
    writer.flush(50ms);
    EXPECT_EQ(writer.lost(), 2u);
    EXPECT_EQ(reportedContaining("still locked when the receiver stopped; 2 events lost so far"), 1u);
    EXPECT_FALSE(writer.waiting());
    holder.release();
    EXPECT_EQ(readFile(path), "");
}

} // namespace
} // namespace kp
