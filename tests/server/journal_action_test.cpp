/*
 * Checks how journal entries are written. JournalAction maps a type name to a syslog priority and
 * passes the message through a JournalWriter. A recording writer captures the result of each
 * mapping. SystemdJournalWriter is then tested end to end: a forked child binds its own socket at
 * the journal's path inside a private mount namespace and relays the one datagram it receives over
 * a pipe. The parent parses that datagram's fields.
 */
#include "CaseName.h"
#include "actions/JournalAction.h"
#include "actions/SystemdJournalWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

namespace kp {
namespace {

struct Entry {
    int priority;
    std::string message;
};

class RecordingJournal final : public JournalWriter {
public:
    // Always reports success, so any nonzero result from JournalAction comes from JournalAction
    // itself.
    int write(int priority, std::string_view message) override {
        entries.push_back({priority, std::string(message)});
        return 0;
    }
    std::vector<Entry> entries;
};

struct TypeCase {
    const char* name;
    std::string_view type;
    std::optional<int> priority;
};

void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name << " \"" << c.type << '"';
}

class JournalTypeTest : public ::testing::TestWithParam<TypeCase> {};

TEST_P(JournalTypeTest, WritesTheMappedPriorityOrNothing) {
    RecordingJournal journal;
    JournalAction writer(journal);
    // The percent signs check that the message is passed on as plain text and never used as a
    // format string.
    EXPECT_EQ(writer.write(GetParam().type, "100% sure: %s %n"), 0);
    if (GetParam().priority) {
        ASSERT_EQ(journal.entries.size(), 1u);
        EXPECT_EQ(journal.entries[0].priority, *GetParam().priority);
        EXPECT_EQ(journal.entries[0].message, "100% sure: %s %n");
    } else {
        EXPECT_TRUE(journal.entries.empty());
    }
}

// Only the exact, case-sensitive names map: Default 5, Information 6, Debug 7, Error 3, Fault 2.
// Other names write nothing, yet write still returns 0.
INSTANTIATE_TEST_SUITE_P(
    Table, JournalTypeTest,
    ::testing::Values(TypeCase{"Default", "Default", 5}, TypeCase{"Information", "Information", 6},
                      TypeCase{"Debug", "Debug", 7}, TypeCase{"Error", "Error", 3},
                      TypeCase{"Fault", "Fault", 2}, TypeCase{"LowerCase", "error", std::nullopt},
                      TypeCase{"Abbreviated", "Info", std::nullopt},
                      TypeCase{"Warning", "Warning", std::nullopt}, TypeCase{"Empty", "", std::nullopt},
                      TypeCase{"TrailingSpace", "Error ", std::nullopt}),
    test::NameOf{});

// Fields of one datagram of the journal's native protocol: "NAME=value\n", or for values holding a
// line feed "NAME\n", a 64-bit little-endian length, the value and "\n".
std::map<std::string, std::string> parseNativeEntry(const std::string& datagram) {
    std::map<std::string, std::string> fields;
    std::size_t at = 0;
    while (at < datagram.size()) {
        // A name ends at the first '=' or line feed. An '=' marks the plain form; a line feed
        // marks the length-prefixed form.
        const std::size_t end = datagram.find_first_of("=\n", at);
        if (end == std::string::npos) {
            break;
        }
        const std::string name = datagram.substr(at, end - at);
        if (datagram[end] == '=') {
            const std::size_t lf = datagram.find('\n', end);
            fields[name] = datagram.substr(end + 1, lf - end - 1);
            at = lf + 1;
        } else {
            std::uint64_t size = 0;
            // Reads the 8 length bytes from the last to the first, shifting each earlier byte in
            // below. Bytes 0x25 followed by seven zeros give 37.
            for (int i = 7; i >= 0; --i) {
                size =
                    (size << 8) | static_cast<unsigned char>(datagram[end + 1 + static_cast<std::size_t>(i)]);
            }
            // The value starts after the name's line feed and the 8 length bytes, hence end + 9.
            fields[name] = datagram.substr(end + 9, size);
            // The final + 1 skips the line feed that ends the value.
            at = end + 9 + size + 1;
        }
    }
    return fields;
}

// Failures to open or write are ignored; the mount step after it shows whether the namespace setup
// worked.
void writeFile(const char* path, const std::string& text) {
    const int fd = ::open(path, O_WRONLY);
    if (fd >= 0) {
        (void)!::write(fd, text.data(), text.size());
        ::close(fd);
    }
}

// The child's exit status for "cannot isolate"; the parent skips the test on it instead of
// failing.
constexpr int kCannotIsolate = 77;

// In a child with a private mount namespace (a user namespace too when not privileged), puts a
// datagram socket where the journal listens, writes one entry through the real call and passes
// what arrived to `out`.
[[noreturn]] void writeToIsolatedJournal(int out, std::string_view type, std::string_view text) {
    // Read before unshare, since the id maps written below must name the ids from outside the new
    // user namespace.
    const uid_t uid = ::getuid();
    const gid_t gid = ::getgid();
    if (::unshare(CLONE_NEWNS) != 0) {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
            ::_exit(kCannotIsolate);
        }
        // An unprivileged process must deny setgroups before the kernel accepts its gid_map.
        writeFile("/proc/self/setgroups", "deny");
        // Maps root inside the namespace to the caller's own uid, one id wide.
        writeFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1");
        writeFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1");
    }
    // Private first, so that nothing mounted here reaches the machine's own mounts.
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        ::_exit(kCannotIsolate);
    }
    ::mkdir("/run/systemd", 0755);
    ::mkdir("/run/systemd/journal", 0755);
    // Sits on the child's private tmpfs /run, so only this child sees the socket.
    const int sink = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strcpy(address.sun_path, "/run/systemd/journal/socket");
    if (sink < 0 || ::bind(sink, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::_exit(kCannotIsolate);
    }
    // The real writer, sending to the socket bound above.
    SystemdJournalWriter journal;
    JournalAction writer(journal);
    if (writer.write(type, text) != 0) {
        ::_exit(1);
    }
    // Bounds the wait to 5 seconds, so a datagram that never arrives ends the child with status 1
    // instead of hanging.
    timeval timeout{5, 0};
    ::setsockopt(sink, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    // Static, so the 64 KiB buffer does not sit on the child's stack.
    static char datagram[1 << 16];
    const ssize_t n = ::recv(sink, datagram, sizeof datagram, 0);
    if (n <= 0 || ::write(out, datagram, static_cast<std::size_t>(n)) != n) {
        ::_exit(1);
    }
    ::_exit(0);
}

TEST(SystemdJournalWriter, EntryLeavesWithMappedPriorityExactMessageAndIdentifier) {
    // The line feed forces MESSAGE into the length-prefixed form. The % and $ check that nothing
    // is expanded.
    const std::string text = "disk 95% full on $HOST\nsecond line %s";
    int pipeFds[2];
    // Both ends close on exec; the child still uses its write end directly.
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child never returns from writeToIsolatedJournal, so it never runs the parent's code
    // below.
    if (pid == 0) {
        ::close(pipeFds[0]);
        writeToIsolatedJournal(pipeFds[1], "Error", text);
    }
    ::close(pipeFds[1]);
    std::string datagram;
    char buffer[4096];
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) {
        datagram.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == kCannotIsolate) {
        GTEST_SKIP() << "no private mount namespace here: the journal socket cannot be replaced";
    }
    ASSERT_EQ(WEXITSTATUS(status), 0);

    const auto fields = parseNativeEntry(datagram);
    // "Error" is expected to map to priority 3.
    EXPECT_EQ(fields.at("PRIORITY"), "3");
    EXPECT_EQ(fields.at("MESSAGE"), text);
    EXPECT_EQ(fields.at("SYSLOG_IDENTIFIER"), "KestrelpointSrv");
}

} // namespace
} // namespace kp
