/*
 * Tests the descriptor and file helpers. writeAll must deliver a whole buffer through short
 * writes, EINTR and EAGAIN, with or without a deadline, and it must return the errno of a write
 * that cannot succeed. replaceFileAtomically and FileReplacement must put new content in place
 * through a temporary file in the same directory, keep or set the mode, and leave only the target
 * behind whether they succeed or fail. Small helpers read permission bits, count directory
 * entries, build a position-dependent byte pattern and drain a pipe until its write end closes.
 */
#include "FileIo.h"
#include "FileSizeLimit.h"
#include "TempDir.h"

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace kp {
namespace {

using test::readFile;
using test::writeFile;

// Keeps the permission, setuid, setgid and sticky bits, and gives 0 when stat fails, so a missing
// file never matches an expected mode other than 0.
mode_t modeOf(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

// Counts every entry, dot-names included, which is how a leftover temporary file starting with a
// dot is noticed.
std::size_t entriesIn(const std::string& directory) {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(directory), std::filesystem::directory_iterator()));
}

std::string pattern(std::size_t size) {
    std::string text(size, '\0');
    for (std::size_t i = 0; i < size; ++i) {
        // Each byte depends on its offset modulo 26, for example offset 27 holds 'b', so a lost or
        // reordered block breaks equality even when the length happens to match.
        text[i] = static_cast<char>('a' + i % 26);
    }
    return text;
}

struct Pipe {
    Pipe() {
        int fds[2] = {-1, -1};
        EXPECT_EQ(::pipe2(fds, O_CLOEXEC), 0);
        // The UniqueFd members own both ends; tests close the write end early with reset() so the
        // reader sees end of file.
        read.reset(fds[0]);
        write.reset(fds[1]);
        ::fcntl(write.get(), F_SETPIPE_SZ, 4096); // the smallest: most writes are cut short
    }
    UniqueFd read;
    UniqueFd write;
};

// Stops only when read returns 0, which happens once every write end is closed; EINTR is retried,
// and any other error ends the loop with whatever has arrived.
std::string readUntilEnd(int fd) {
    std::string got;
    char block[1000];
    ssize_t n = 0;
    while ((n = ::read(fd, block, sizeof block)) != 0) {
        if (n > 0) {
            got.append(block, static_cast<std::size_t>(n));
        } else if (errno != EINTR) {
            break;
        }
    }
    return got;
}

TEST(WriteAll, LosesNothingToShortWritesOrSignals) {
    // A handler without SA_RESTART: a signal during a blocked write cuts it short or fails it with
    // EINTR, and both must be taken up again where they stopped.
    struct sigaction action {};
    action.sa_handler = [](int) {};
    struct sigaction previous {};
    // The old disposition is saved so it can be restored after both threads are joined.
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    Pipe pipe;
    const std::string data = pattern(1 << 20);
    std::atomic<bool> done{false};
    int result = -1;
    std::thread writer([&] {
        result = writeAll(pipe.write.get(), data);
        // Closing here lets readUntilEnd on the main thread see end of file; done then stops the
        // interrupter.
        pipe.write.reset();
        done = true;
    });
    // The handle is captured before the thread starts; it keeps signalling for as long as the
    // writer has not finished.
    std::thread interrupter([&, target = writer.native_handle()] {
        while (!done) {
            ::pthread_kill(target, SIGUSR1);
            std::this_thread::yield();
        }
    });
    // Draining on the main thread is what lets the writer progress, since the shrunken pipe blocks
    // it after a few kilobytes.
    const std::string got = readUntilEnd(pipe.read.get());
    interrupter.join(); // first: the writer's handle stays valid until it is joined
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);

    EXPECT_EQ(result, 0);
    // Comparing with == keeps a failure message to the two sizes instead of printing megabyte-long
    // strings.
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes, or not in order";
}

TEST(WriteAll, WaitsForRoomOnANonBlockingDescriptorUntilTheDeadline) {
    Pipe pipe;
    ::fcntl(pipe.write.get(), F_SETFL, O_NONBLOCK);
    // 64 KiB is far more than the shrunken pipe holds, so with no reader the first writes fill it
    // and a later one gets EAGAIN.
    const std::string data = pattern(64 * 1024);

    // Nobody reads: EAGAIN at once without a deadline, and once the deadline has passed.
    EXPECT_EQ(writeAll(pipe.write.get(), data), EAGAIN);
    // A deadline equal to now is already over when writeAll checks it, so it gives up just as it
    // does without a deadline.
    EXPECT_EQ(writeAll(pipe.write.get(), data, std::chrono::steady_clock::now()), EAGAIN);

    ::fcntl(pipe.read.get(), F_SETFL, O_NONBLOCK); // empty it again
    // The non-blocking read ends on EAGAIN once the pipe is empty; blocking mode is then restored
    // because readUntilEnd would stop at EAGAIN instead of waiting.
    char block[8192];
    while (::read(pipe.read.get(), block, sizeof block) > 0) {
    }
    ::fcntl(pipe.read.get(), F_SETFL, 0);

    // A reader that keeps up: all of it arrives.
    std::string got;
    std::thread reader([&] { got = readUntilEnd(pipe.read.get()); });
    // With a reader draining the pipe, writeAll must keep waiting for room, well within the
    // minute, until every byte is written.
    const int result =
        writeAll(pipe.write.get(), data, std::chrono::steady_clock::now() + std::chrono::minutes(1));
    // Closing before the join is required, or the reader would wait for end of file forever.
    pipe.write.reset();
    reader.join();
    EXPECT_EQ(result, 0);
    EXPECT_TRUE(got == data) << got.size() << " of " << data.size() << " bytes";
}

TEST(WriteAll, ReturnsTheErrorOfAFullDevice) {
    // Opening /dev/full succeeds, but every write to it fails with ENOSPC.
    const UniqueFd full(::open("/dev/full", O_WRONLY | O_CLOEXEC));
    ASSERT_TRUE(full) << "no /dev/full here";
    EXPECT_EQ(writeAll(full.get(), "some text"), ENOSPC);
}

TEST(ReplaceFileAtomically, ReplacesTheContentAndKeepsTheModeOfTheOldFile) {
    test::TempDir dir;
    const std::string path = dir.file("settings.ini");
    // The old content is longer than the new one, so any of it left after the replacement would
    // show up as trailing bytes.
    std::ofstream(path) << "an older content that is longer than the new one\n";
    ::chmod(path.c_str(), 0604);

    EXPECT_EQ(replaceFileAtomically(path, "new\n"), 0);

    EXPECT_EQ(readFile(path), "new\n");
    EXPECT_EQ(modeOf(path), 0604u);
    EXPECT_EQ(entriesIn(dir.path()), 1u) << "no temporary file is left behind";
}

TEST(ReplaceFileAtomically, ANewFileGetsItsModeWhateverTheUmask) {
    test::TempDir dir;
    // umask returns the old mask, which is put back afterwards; 027 would strip group write, yet
    // the first file must still come out 0660, and umask 0 must still give exactly the requested
    // 0640.
    const mode_t umask = ::umask(027);
    const int narrowed = replaceFileAtomically(dir.file("new.txt"), "text");
    ::umask(0);
    const int widened = replaceFileAtomically(dir.file("other.txt"), "text", {.mode = 0640});
    ::umask(umask);

    EXPECT_EQ(narrowed, 0);
    EXPECT_EQ(widened, 0);
    EXPECT_EQ(readFile(dir.file("new.txt")), "text");
    EXPECT_EQ(modeOf(dir.file("new.txt")), 0660u) << "the group uses what the server writes";
    EXPECT_EQ(modeOf(dir.file("other.txt")), 0640u);
}

TEST(ReplaceFileAtomically, AFailedWriteLeavesTheOldFileAndNoTemporaryFile) {
    test::TempDir dir;
    const std::string path = dir.file("export.csv");
    std::ofstream(path) << "old\n";

    int result = 0;
    {
        const test::FileSizeLimit limit(4096);
        // Within the limit's scope the megabyte write cannot complete, and the expected result is
        // EFBIG.
        result = replaceFileAtomically(path, pattern(1 << 20));
    }

    EXPECT_EQ(result, EFBIG);
    EXPECT_EQ(readFile(path), "old\n");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

TEST(ReplaceFileAtomically, AMissingDirectoryFailsWithItsError) {
    test::TempDir dir;
    // The parent directory is absent, so the temporary file cannot be created and its ENOENT is
    // returned.
    EXPECT_EQ(replaceFileAtomically(dir.file("missing/file.txt"), "text"), ENOENT);
}

TEST(FileReplacement, AReplacementNotCommittedLeavesTheOldFileAndNoTemporaryFile) {
    test::TempDir dir;
    const std::string path = dir.file("2026-12-07.log");
    std::ofstream(path) << "old\n";
    {
        // The marker goes into the temporary name after a dot and the base name; the test checks
        // only this prefix.
        FileReplacement replacement(path, {.marker = ".rewrite-"});
        ASSERT_EQ(replacement.open(), 0);
        // rfind at position 0 is a starts-with test.
        EXPECT_EQ(replacement.temporaryPath().rfind(dir.file(".2026-12-07.log.rewrite-"), 0), 0u)
            << replacement.temporaryPath();
        ASSERT_EQ(replacement.write("new\n"), 0);
        EXPECT_FALSE(replacement.committed());
    }
    // Destroying the replacement without a commit must discard the temporary file and leave the
    // old content.
    EXPECT_EQ(readFile(path), "old\n");
    EXPECT_EQ(entriesIn(dir.path()), 1u);
}

} // namespace
} // namespace kp
