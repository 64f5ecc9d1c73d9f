/*
 * Exercises ForwardQueue, a queue kept on disk in a directory of .seg files, each named by the
 * sequence number of its first record. Records get consecutive sequence numbers starting at 1.
 * read hands them out in order within a count and a byte budget. commit(n) marks everything up to
 * n as delivered and frees whole files. rewind sends the reader back to the record after the last
 * commit. The committed position survives a reopen once it reaches the "committed" file, through
 * sync() or while the consumer waits idle. Later tests damage files, overfill the bound, fail
 * writes and race threads, then check what is cut, skipped, dropped and counted in figures() and
 * takeProblems().
 */
#include "forward/ForwardQueue.h"
#include "forward/SegmentedForwardQueue.h"

#include "CaseName.h"
#include "FileSizeLimit.h"
#include "TempDir.h"
#include "UniqueFd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace kp {
namespace {

namespace fs = std::filesystem;

// Used as read()'s byte budget, large enough that only the record count limits a read here.
constexpr std::size_t kAll = 1'000'000;

// The text is the number plus n % 50 filler characters, so sizes vary and each record can be
// rebuilt from n alone to check contents and on-disk sizes; e.g. numbered(53) is "event 53xxx".
std::string numbered(std::uint64_t n) {
    return "event " + std::to_string(n) + std::string(n % 50, 'x');
}

// Appends records `from` to `to` (numbered()) in batches of `batch`.
void appendRange(ForwardQueue& queue, std::uint64_t from, std::uint64_t to, std::size_t batch = 10) {
    // The bound `to` is inclusive and the inner loop advances n, so each pass appends at most
    // `batch` records: from 1 to 300 with batch 3 makes 100 appends.
    for (std::uint64_t n = from; n <= to;) {
        std::vector<std::string> texts;
        for (; n <= to && texts.size() < batch; ++n) {
            texts.push_back(numbered(n));
        }
        // The views point into texts, which lives only for this pass, so append is given them
        // before texts goes away.
        const std::vector<std::string_view> views(texts.begin(), texts.end());
        std::string error;
        ASSERT_TRUE(queue.append(views, error)) << error;
    }
}

// Reads in small slices until read returns nothing, without committing, so the records stay queued
// afterwards.
std::vector<ForwardQueue::Record> readAll(ForwardQueue& queue, std::size_t perRead = 7) {
    std::vector<ForwardQueue::Record> all;
    for (;;) {
        auto some = queue.read(perRead, kAll);
        if (some.empty()) {
            return all;
        }
        std::move(some.begin(), some.end(), std::back_inserter(all));
    }
}

std::vector<std::string> segmentFiles(const std::string& directory) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename().string();
        if (name.ends_with(".seg")) {
            names.push_back(name);
        }
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Only .seg files count, so files such as "committed" are left out of the checks on the byte
// bound.
std::uint64_t segmentBytes(const std::string& directory) {
    std::uint64_t bytes = 0;
    for (const std::string& name : segmentFiles(directory)) {
        bytes += fs::file_size(directory + "/" + name);
    }
    return bytes;
}

class ForwardQueueTest : public ::testing::Test {
protected:
    // A failed open is recorded with its error text rather than stopping the test, and the null
    // pointer is still returned.
    std::unique_ptr<ForwardQueue> open(ForwardQueue::Limits limits = {}) {
        std::string error;
        auto queue = ForwardQueue::open(directory(), limits, error);
        EXPECT_TRUE(queue) << error;
        return queue;
    }
    // The queue directory sits two levels below a fresh temporary directory, so open() has to
    // create the missing parents.
    [[nodiscard]] std::string directory() const { return temp_.path() + "/forward/tcp-central-514"; }

    test::TempDir temp_;
};

TEST_F(ForwardQueueTest, KeepsOrderAndNumbersAcrossFilesNamedByTheirFirstRecord) {
    // With fileBytes at 1000, 300 records of 15 to 66 bytes on disk spread over more than ten
    // files.
    auto queue = open({.maxBytes = 1 << 20, .fileBytes = 1000});
    appendRange(*queue, 1, 300, 3);

    const auto records = readAll(*queue);
    ASSERT_EQ(records.size(), 300u);
    for (std::uint64_t n = 1; n <= 300; ++n) {
        EXPECT_EQ(records[n - 1].sequence, n);
        EXPECT_EQ(records[n - 1].bytes, numbered(n));
    }
    const auto files = segmentFiles(directory());
    ASSERT_GT(files.size(), 10u);
    EXPECT_EQ(files.front(), SegmentedForwardQueue::fileName(1));
    // Each file is named by the record after the last one of the file before it (a record takes its
    // length and eight bytes), and stays within its bound since batches are small.
    std::uint64_t expectedFirst = 1;
    // For each file, adds 8 plus the text length per record until the file's size is reached,
    // which leaves expectedFirst on the next file's first record; ending at 301 shows that the
    // files hold 1 to 300 with no gap.
    for (const std::string& name : files) {
        EXPECT_EQ(name, SegmentedForwardQueue::fileName(expectedFirst));
        const auto size = fs::file_size(directory() + "/" + name);
        EXPECT_LE(size, 1000u);
        for (std::uint64_t bytes = 0; bytes < size; ++expectedFirst) {
            bytes += 8 + numbered(expectedFirst).size();
        }
    }
    EXPECT_EQ(expectedFirst, 301u);

    // The directory must be 02770, setgid with full access for owner and group and none for
    // others, and each file 0660.
    struct stat st {};
    ASSERT_EQ(::stat(directory().c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 02770u);
    ASSERT_EQ(::stat((directory() + "/" + files.front()).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
}

TEST_F(ForwardQueueTest, CommitFreesTheFilesItCompletesAndTheFiguresFollow) {
    auto queue = open({.maxBytes = 1 << 20, .fileBytes = 1000});
    appendRange(*queue, 1, 300, 3);
    // queuedBytes is the on-disk size, with the 8 extra bytes per record, so before any commit it
    // equals the total of the .seg files.
    const auto before = queue->figures();
    EXPECT_EQ(before.queuedRecords, 300u);
    EXPECT_EQ(before.queuedBytes, segmentBytes(directory()));

    const auto records = readAll(*queue);
    const std::size_t filesBefore = segmentFiles(directory()).size();
    // Commit comes after all 300 were read; files holding only records up to 150 are deleted,
    // while the file that holds 151 stays.
    queue->commit(150);
    const auto half = queue->figures();
    EXPECT_EQ(half.queuedRecords, 150u);
    std::uint64_t rest = 0;
    for (std::uint64_t n = 151; n <= 300; ++n) {
        rest += 8 + numbered(n).size();
    }
    // queuedBytes counts exactly records 151 to 300, even though the file holding 151 may still
    // contain committed records before it.
    EXPECT_EQ(half.queuedBytes, rest);
    const auto files = segmentFiles(directory());
    EXPECT_LT(files.size(), filesBefore);
    EXPECT_LE(std::stoull(files.front()), 151u); // the file of record 151 stays

    queue->commit(300);
    EXPECT_EQ(queue->figures().queuedRecords, 0u);
    EXPECT_EQ(queue->figures().queuedBytes, 0u);
    // The file now being appended to may remain even though it holds no queued record.
    EXPECT_LE(segmentFiles(directory()).size(), 1u); // the one being written
    EXPECT_EQ(queue->figures().droppedRecords, 0u);
}

TEST_F(ForwardQueueTest, RewindReadsAgainFromTheRecordAfterTheLastCommitted) {
    auto queue = open({.maxBytes = 1 << 20, .fileBytes = 500});
    appendRange(*queue, 1, 40);
    ASSERT_EQ(queue->read(25, kAll).size(), 25u);
    queue->commit(12);
    // Committing 12 after reading 25 leaves the reader at 26: a commit does not move the read
    // position back.
    ASSERT_EQ(queue->read(5, kAll).front().sequence, 26u);

    queue->rewind();
    const auto again = readAll(*queue);
    // The rewind restarts at 13, after the commit at 12, so 13 to 40 gives 28 records.
    ASSERT_EQ(again.size(), 28u);
    EXPECT_EQ(again.front().sequence, 13u);
    EXPECT_EQ(again.front().bytes, numbered(13));
    EXPECT_EQ(again.back().sequence, 40u);
    // What was not read since the rewind cannot be committed.
    queue->rewind();
    queue->commit(40);
    // 28 is still 40 minus 12: the commit(40) had no effect.
    EXPECT_EQ(queue->figures().queuedRecords, 28u);
}

TEST_F(ForwardQueueTest, ReadStopsNearItsByteBudgetButAlwaysGivesOneRecord) {
    auto queue = open();
    const std::string big(10'000, 'b');
    std::string error;
    ASSERT_TRUE(queue->append({"a", big, "c", "d"}, error)) << error;
    // Even a one-byte budget yields one record, so a record larger than any budget still moves.
    EXPECT_EQ(queue->read(10, 1).size(), 1u); // "a"
    const auto next = queue->read(10, 100);   // the long one alone passes the budget
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next.front().bytes, big);
    // "c" and "d", the two left, come together under an unlimited budget.
    EXPECT_EQ(queue->read(10, kAll).size(), 2u);
}

TEST_F(ForwardQueueTest, AfterACrashResumesFromTheKeptPositionAndNumbersOn) {
    {
        auto queue = open(); // one file: its committed records stay until it is full
        appendRange(*queue, 1, 100);
        ASSERT_EQ(readAll(*queue).size(), 100u);
        queue->commit(50);
        // sync() stores position 50 on disk; commit(80) after it stays in memory only.
        queue->sync();
        queue->commit(80); // not kept: the crash comes first
        // Destroyed without sync(), as a killed process leaves it.
    }
    auto queue = open();
    // Reopened, the queue counts 51 to 100 as queued, that is 50 records.
    EXPECT_EQ(queue->figures().queuedRecords, 50u);
    // New records are numbered on from 101, after the last record found on disk, not after the
    // committed position.
    appendRange(*queue, 101, 110);
    const auto records = readAll(*queue);
    ASSERT_EQ(records.size(), 60u); // 51 to 80 twice, nothing lost
    for (std::size_t i = 0; i < records.size(); ++i) {
        EXPECT_EQ(records[i].sequence, 51 + i);
        EXPECT_EQ(records[i].bytes, numbered(51 + i));
    }
    EXPECT_EQ(queue->takeProblems(), "");
}

TEST_F(ForwardQueueTest, AnIdleConsumerKeepsItsPositionWithoutSync) {
    {
        auto queue = open();
        appendRange(*queue, 1, 20);
        ASSERT_EQ(readAll(*queue).size(), 20u);
        queue->commit(15);
        // A wait that finds nothing new returns false. With no sync() call, the position 15 still
        // reaches the "committed" file checked below, as decimal text with a newline.
        EXPECT_FALSE(queue->waitForRecords(400));
    }
    EXPECT_EQ(test::readFile(directory() + "/committed"), "15\n");
    auto queue = open();
    EXPECT_EQ(queue->read(1, kAll).at(0).sequence, 16u);
}

// What a crash in the middle of a write can leave at the end of the last file.
struct Damage {
    const char* name;
    std::function<void(std::string&)> apply;
    // How many of the 30 records must survive once open has cut the damage away.
    std::uint64_t recordsLeft;
};

// Uses the fixture's directory and open() while taking one Damage row per instance.
class TornTailTest : public ForwardQueueTest, public ::testing::WithParamInterface<Damage> {};

TEST_P(TornTailTest, OpenCutsTheDamagedTailReportsItAndKeepsTheRest) {
    {
        // The queue is closed before its first file is edited, so the next open meets the damage
        // as it would on a restart; all 30 records sit in that one file.
        auto queue = open();
        appendRange(*queue, 1, 30);
    }
    const std::string path = directory() + "/" + SegmentedForwardQueue::fileName(1);
    std::string content = test::readFile(path);
    GetParam().apply(content);
    test::writeFile(path, content);

    auto queue = open();
    // Open reports the cut through takeProblems with the word "cut" and keeps every whole record
    // before the damage.
    EXPECT_NE(queue->takeProblems().find("cut"), std::string::npos);
    const std::uint64_t left = GetParam().recordsLeft;
    EXPECT_EQ(queue->figures().queuedRecords, left);
    std::string error;
    // The next append must land right after the last good record, so it gets sequence left + 1 and
    // reads back intact.
    ASSERT_TRUE(queue->append({"after the crash"}, error)) << error;
    const auto records = readAll(*queue);
    ASSERT_EQ(records.size(), left + 1);
    for (std::uint64_t n = 1; n <= left; ++n) {
        EXPECT_EQ(records[n - 1].bytes, numbered(n));
    }
    EXPECT_EQ(records.back().bytes, "after the crash");
    EXPECT_EQ(records.back().sequence, left + 1);

    // The cut is for good: a second open finds nothing wrong.
    queue.reset();
    // A fresh open after the reset reports nothing, so the first open really shortened the file.
    EXPECT_EQ(open()->takeProblems(), "");
}

// Bytes added after the last record leave all 30 records; cutting into the last record or changing
// its last byte costs only that one, leaving 29.
INSTANTIATE_TEST_SUITE_P(
    Table, TornTailTest,
    ::testing::Values(
        Damage{"HalfAHeader", [](std::string& c) { c += std::string("\x05\x00\x00", 3); }, 30},
        Damage{"LengthPastTheEnd",
               [](std::string& c) { c += std::string("\x64\x00\x00\x00\x01\x02\x03\x04short", 13); }, 30},
        Damage{"LastRecordWritten10BytesShort", [](std::string& c) { c.resize(c.size() - 10); }, 29},
        Damage{"LastRecordFailsItsChecksum", [](std::string& c) { c.back() ^= 0x20; }, 29},
        Damage{"ZerosAfterTheRecords", [](std::string& c) { c += std::string(4096, '\0'); }, 30}),
    test::NameOf{});

TEST_F(ForwardQueueTest, TheBoundDropsTheOldestWholeFilesCountsThemAndMovesTheReaderOn) {
    const ForwardQueue::Limits limits{.maxBytes = 4000, .fileBytes = 1000};
    auto queue = open(limits);
    appendRange(*queue, 1, 40);
    const auto firstRead = queue->read(5, kAll); // read, never committed
    ASSERT_EQ(firstRead.back().sequence, 5u);
    // Records 1 to 5 were read but only 1 and 2 committed, so 3 to 5 are handed out but not yet
    // delivered.
    queue->commit(2);

    // 160 more records overflow 4000 bytes, so the oldest whole files are deleted until the total
    // fits.
    appendRange(*queue, 41, 200);
    EXPECT_LE(segmentBytes(directory()), limits.maxBytes);
    const auto figures = queue->figures();
    const auto files = segmentFiles(directory());
    const std::uint64_t oldest = std::stoull(files.front());
    // The oldest file left must start after 6, so records 3 to 5, read but not committed, are
    // among those dropped.
    EXPECT_GT(oldest, 6u);
    // Every record before the oldest file left is gone, counted once, but the two committed.
    EXPECT_EQ(figures.droppedRecords, oldest - 1 - 2);
    EXPECT_EQ(figures.queuedRecords, 200 - (oldest - 1));

    const auto rest = readAll(*queue);
    ASSERT_FALSE(rest.empty());
    // The reader had stopped after 5 and now resumes at the oldest record still kept, not at a
    // deleted one.
    EXPECT_EQ(rest.front().sequence, oldest);
    EXPECT_EQ(rest.front().bytes, numbered(oldest));
    EXPECT_EQ(rest.back().sequence, 200u);
    EXPECT_EQ(rest.size(), 200 - oldest + 1);
}

TEST_F(ForwardQueueTest, ARecordDamagedWhileQueuedIsSkippedWithTheRestOfItsFileCountedAndTold) {
    auto queue = open({.maxBytes = 1 << 20, .fileBytes = 500});
    appendRange(*queue, 1, 30);
    const auto files = segmentFiles(directory());
    ASSERT_GE(files.size(), 2u);
    const std::uint64_t secondFile = std::stoull(files[1]);
    // One byte of the second record's text changes on disk, in place.
    const std::string path = directory() + "/" + files.front();
    const UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(fd);
    // Skips the 8 bytes and text of record 1, then the 8 bytes before record 2's text, then two
    // characters into that text, so the change falls inside record 2.
    const off_t offset = static_cast<off_t>(8 + numbered(1).size() + 8 + 2);
    ASSERT_EQ(::pwrite(fd.get(), "#", 1, offset), 1);

    const auto records = readAll(*queue);
    ASSERT_FALSE(records.empty());
    EXPECT_EQ(records.front().sequence, 1u);
    // The reader jumps from 1 to the first record of the second file: record 2 and the rest of its
    // file, secondFile - 2 records, are dropped and reported.
    EXPECT_EQ(records[1].sequence, secondFile);
    EXPECT_EQ(records.back().sequence, 30u);
    EXPECT_EQ(queue->figures().droppedRecords, secondFile - 2);
    EXPECT_NE(queue->takeProblems().find("skipped " + std::to_string(secondFile - 2) + " records"),
              std::string::npos);
}

TEST_F(ForwardQueueTest, ABatchLargerThanTheBoundKeepsItsNewestRecordsAndNeverBlocks) {
    auto queue = open({.maxBytes = 1000, .fileBytes = 400});
    appendRange(*queue, 1, 5);
    std::vector<std::string> texts;
    for (int i = 0; i < 20; ++i) {
        texts.push_back(std::to_string(100 + i) + std::string(97, '.')); // 100 bytes, 108 on disk
    }
    std::string error;
    ASSERT_TRUE(queue->append(std::vector<std::string_view>(texts.begin(), texts.end()), error)) << error;

    const auto figures = queue->figures();
    // 9 × 108 = 972 fits within 1000, while a tenth record would make 1080, so only the last nine
    // of the batch stay.
    EXPECT_EQ(figures.droppedRecords, 5u + 11u); // the older records and 11 of the batch: 9 fit
    EXPECT_EQ(figures.queuedRecords, 9u);
    EXPECT_LE(segmentBytes(directory()), 1000u);
    const auto records = readAll(*queue);
    ASSERT_EQ(records.size(), 9u);
    // The kept records are texts[11] to texts[19], numbered one after another.
    EXPECT_EQ(records.front().bytes, texts[11]);
    EXPECT_EQ(records.back().bytes, texts[19]);
    EXPECT_EQ(records.back().sequence, records.front().sequence + 8);
}

TEST_F(ForwardQueueTest, AFailedWriteIsReportedCountedAndLeavesNoTornRecordBehind) {
    auto queue = open({.maxBytes = 1 << 20, .fileBytes = 1 << 20});
    appendRange(*queue, 1, 10);
    const auto written = segmentBytes(directory());
    std::string error;
    {
        // A limit of written + 20 bytes leaves room for less than one 108-byte record, so the
        // append of both fails.
        const test::FileSizeLimit limit(written + 20);
        const std::string big(100, 'z');
        EXPECT_FALSE(queue->append({big, big}, error));
    }
    EXPECT_NE(error.find("cannot write"), std::string::npos) << error;
    // Both records of the failed batch are counted as dropped; the 10 before them stay queued.
    EXPECT_EQ(queue->figures().droppedRecords, 2u);
    EXPECT_EQ(queue->figures().queuedRecords, 10u);

    // Later appends continue right after record 10 with no torn bytes between; the read of 1 to 20
    // and the count after a reopen both show it.
    appendRange(*queue, 11, 20);
    const auto records = readAll(*queue);
    ASSERT_EQ(records.size(), 20u);
    for (std::uint64_t n = 1; n <= 20; ++n) {
        EXPECT_EQ(records[n - 1].bytes, numbered(n));
    }
    queue.reset();
    EXPECT_EQ(open()->figures().queuedRecords, 20u);
}

TEST_F(ForwardQueueTest, TwoProducersAndAConsumerLoseNothingAndKeepEachProducersOrder) {
    // A 1 GiB bound, so nothing can be dropped.
    auto queue = open({.maxBytes = std::uint64_t{1} << 30, .fileBytes = 64 << 10});
    constexpr int kPerProducer = 20'000;
    auto produce = [&](int producer) {
        for (int n = 0; n < kPerProducer;) {
            std::vector<std::string> texts;
            for (int i = 0; i < 50; ++i, ++n) {
                texts.push_back(std::to_string(producer) + ":" + std::to_string(n));
            }
            std::string error;
            ASSERT_TRUE(queue->append(std::vector<std::string_view>(texts.begin(), texts.end()), error))
                << error;
        }
    };
    std::map<int, int> nextOf;
    std::uint64_t lastSequence = 0;
    bool inOrder = true;
    std::thread consumer([&] {
        int received = 0;
        while (received < 2 * kPerProducer) {
            // Stops the loop if a wait finds nothing, so that a lost record ends the test instead
            // of hanging it.
            if (!queue->waitForRecords(5000)) {
                break;
            }
            const auto records = queue->read(256, 64 << 10);
            for (const auto& record : records) {
                const auto colon = record.bytes.find(':');
                const int producer = std::stoi(record.bytes.substr(0, colon));
                // Sequences must rise by one across both producers, and each producer's counters
                // must arrive in its own order, even though the two interleave.
                inOrder = inOrder && record.sequence == lastSequence + 1 &&
                          std::stoi(record.bytes.substr(colon + 1)) == nextOf[producer];
                ++nextOf[producer];
                lastSequence = record.sequence;
            }
            received += static_cast<int>(records.size());
            if (!records.empty()) {
                // Commits after each read, so files are freed while the producers are still
                // appending.
                queue->commit(records.back().sequence);
            }
        }
    });
    std::thread first(produce, 1);
    std::thread second(produce, 2);
    first.join();
    second.join();
    consumer.join();

    EXPECT_TRUE(inOrder);
    EXPECT_EQ(nextOf[1], kPerProducer);
    EXPECT_EQ(nextOf[2], kPerProducer);
    EXPECT_EQ(queue->figures().queuedRecords, 0u);
    EXPECT_EQ(queue->figures().droppedRecords, 0u);
}

TEST_F(ForwardQueueTest, ADirectoryServesOneQueueAtATime) {
    auto queue = open();
    std::string error;
    // While the first queue holds the directory, a second open fails and says why; after the reset
    // the same directory opens again.
    EXPECT_EQ(ForwardQueue::open(directory(), {}, error), nullptr);
    EXPECT_NE(error.find("another queue has it open"), std::string::npos) << error;
    queue.reset();
    EXPECT_NE(ForwardQueue::open(directory(), {}, error), nullptr) << error;
}

struct Unusable {
    const char* name;
    std::function<std::string(const test::TempDir&)> prepare; // returns the queue's directory
};

class UnusableDirectoryTest : public ::testing::TestWithParam<Unusable> {};

TEST_P(UnusableDirectoryTest, OpenFailsAndSaysWhy) {
    const test::TempDir temp;
    const std::string directory = GetParam().prepare(temp);
    std::string error;
    EXPECT_EQ(ForwardQueue::open(directory, {}, error), nullptr);
    // The error must name the parent path, which is the directory cut before its last slash.
    EXPECT_NE(error.find(directory.substr(0, directory.rfind('/'))), std::string::npos) << error;
}

INSTANTIATE_TEST_SUITE_P(Table, UnusableDirectoryTest,
                         ::testing::Values(Unusable{"IsAFile",
                                                    [](const test::TempDir& temp) {
                                                        test::writeFile(temp.file("queue"), "x");
                                                        return temp.file("queue");
                                                    }},
                                           Unusable{"ParentIsAFile",
                                                    [](const test::TempDir& temp) {
                                                        test::writeFile(temp.file("forward"), "x");
                                                        return temp.file("forward") + "/queue";
                                                    }},
                                           // A file of records that cannot be opened is named, never skipped.
                                           Unusable{"AFileOfRecordsCannotBeOpened",
                                                    [](const test::TempDir& temp) {
                                                        // Creates a directory that carries a segment file's
                                                        // name, so the entry looks like a file of records
                                                        // but cannot be opened as one.
                                                        fs::create_directories(
                                                            temp.file("queue") + "/" +
                                                            SegmentedForwardQueue::fileName(7));
                                                        return temp.file("queue");
                                                    }}),
                         test::NameOf{});

} // namespace
} // namespace kp
