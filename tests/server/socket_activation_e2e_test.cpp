// Socket activation: the built KestrelpointSrv started the way systemd starts it, with its socket
// at descriptor 3 (LISTEN_FDS, LISTEN_PID), as an unprivileged user (setpriv).
#include "ServerProcess.h"
#include "StoreFormat.h"
#include "TempDir.h"
#include "UniqueFd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace kp {
namespace {

using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;

// A socket bound to a port of the kernel's choice on 127.0.0.1.
UniqueFd boundSocket(int type, std::uint16_t& port) {
    UniqueFd fd(::socket(AF_INET, type | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!fd || ::bind(fd.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        ::getsockname(fd.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        return {};
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The server started as systemd starts a socket-activated service: `passed` at descriptor 3,
// LISTEN_FDS=1 and LISTEN_PID set to the child's own pid after the fork, run as nobody. Its
// standard error goes to a file. Stopped (SIGTERM) and reaped on destruction.
class ActivatedServer {
public:
    ActivatedServer(int passed, const std::string& dataDirectory, std::uint16_t syslogPort,
                    const std::string& errorFile) {
        environment_ = {"LISTEN_FDS=1", "KESTRELPOINT_DIR=" + dataDirectory,
                        "KESTRELPOINT_PORT=" + std::to_string(syslogPort),
                        "DBUS_SYSTEM_BUS_ADDRESS=unix:path=/nonexistent/bus",
                        "PATH=/usr/sbin:/usr/bin:/sbin:/bin"};
        std::vector<char*> envp;
        for (auto& entry : environment_) {
            envp.push_back(entry.data());
        }
        char listenPid[32] = "LISTEN_PID=";
        envp.push_back(listenPid);
        envp.push_back(nullptr);
        std::vector<std::string> args{"/usr/bin/setpriv", "--reuid=" + std::to_string(kNobody),
                                      "--regid=" + std::to_string(kNobody), "--clear-groups",
                                      test::ServerProcess::binary()};
        std::vector<char*> argv;
        for (auto& arg : args) {
            argv.push_back(arg.data());
        }
        argv.push_back(nullptr);
        const UniqueFd err(::open(errorFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls from here to the exec. setpriv execs the server in the
            // same process, so the pid written here is the server's.
            char digits[16];
            int count = 0;
            for (pid_t pid = ::getpid(); pid > 0; pid /= 10) {
                digits[count++] = static_cast<char>('0' + pid % 10);
            }
            char* end = listenPid + sizeof("LISTEN_PID=") - 1;
            while (count > 0) {
                *end++ = digits[--count];
            }
            *end = '\0';
            // dup2 leaves the new descriptor open across the exec; one already at 3 is opened to it.
            const bool atThree = passed == 3 ? ::fcntl(3, F_SETFD, 0) == 0 : ::dup2(passed, 3) == 3;
            if (!atThree || ::dup2(err.get(), STDERR_FILENO) != STDERR_FILENO) {
                ::_exit(127);
            }
            ::execve(argv[0], argv.data(), envp.data());
            ::_exit(127);
        }
    }
    ActivatedServer(const ActivatedServer&) = delete;
    ActivatedServer& operator=(const ActivatedServer&) = delete;
    ~ActivatedServer() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
    }

    [[nodiscard]] bool started() const { return pid_ > 0; }

private:
    std::vector<std::string> environment_;
    pid_t pid_ = -1;
};

class SocketActivation : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "needs root to size the socket buffer and run the server as nobody";
        }
        ASSERT_EQ(::chown(scratch_.path().c_str(), kNobody, kNobody), 0);
    }

    [[nodiscard]] std::string errors() const { return test::readFile(scratch_.file("stderr")); }

    test::TempDir scratch_;
    std::string data_ = scratch_.file("data");
};

TEST_F(SocketActivation, DatagramsSentBeforeTheServerStartedAreAllStoredInOrder) {
    constexpr int kDatagrams = 50000;
    std::uint16_t port = 0;
    UniqueFd socket = boundSocket(SOCK_DGRAM, port);
    ASSERT_TRUE(socket.valid());
    // Room for every datagram while no one reads: what systemd's ReceiveBuffer= gives the socket.
    const int buffer = 256 << 20;
    ASSERT_EQ(::setsockopt(socket.get(), SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer), 0);
    {
        std::uint16_t unused = 0;
        UniqueFd sender = boundSocket(SOCK_DGRAM, unused);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(port);
        for (int i = 0; i < kDatagrams; ++i) {
            char datagram[32];
            const int length = std::snprintf(datagram, sizeof datagram, "<13>number %06d", i);
            ASSERT_EQ(::sendto(sender.get(), datagram, static_cast<std::size_t>(length), 0,
                               reinterpret_cast<const sockaddr*>(&to), sizeof to),
                      length);
        }
    }

    ActivatedServer server(socket.get(), data_, port, scratch_.file("stderr"));
    ASSERT_TRUE(server.started());
    socket.reset(); // the server holds it now, as systemd would still

    ASSERT_TRUE(test::waitUntil([&] { return test::storeLines(data_).size() >= kDatagrams; }, 120s))
        << test::storeLines(data_).size() << " stored\n"
        << errors();
    const auto lines = test::storeLines(data_);
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kDatagrams));
    for (int i = 0; i < kDatagrams; ++i) {
        char expected[32];
        std::snprintf(expected, sizeof expected, ",number %06d", i);
        const std::string& line = lines[static_cast<std::size_t>(i)];
        ASSERT_TRUE(line.ends_with(expected)) << "line " << i << ": " << line;
    }
    EXPECT_EQ(errors().find("Failed to bind"), std::string::npos) << errors();
    EXPECT_EQ(errors().find("Refusing"), std::string::npos) << errors();
    // The unprivileged server may not set a buffer beyond net.core.rmem_max: it keeps systemd's.
    EXPECT_NE(errors().find("the kernel granted 256 MiB"), std::string::npos) << errors();
    struct stat st {};
    ASSERT_EQ(::stat(listStoreFiles(data_).at(0).c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kNobody) << "stored by the unprivileged server";
}

TEST_F(SocketActivation, AStreamSocketWhereADatagramOneIsNeededIsRefusedAndTheServerBindsItsOwn) {
    std::uint16_t streamPort = 0;
    UniqueFd stream = boundSocket(SOCK_STREAM, streamPort);
    ASSERT_TRUE(stream.valid());
    ASSERT_EQ(::listen(stream.get(), 4), 0);
    std::uint16_t udpPort = 0;
    { UniqueFd probe = boundSocket(SOCK_DGRAM, udpPort); } // a free UDP port for the server's own

    ActivatedServer server(stream.get(), data_, udpPort, scratch_.file("stderr"));
    ASSERT_TRUE(server.started());

    ASSERT_TRUE(test::waitUntil(
        [&] { return errors().find("Receiving syslog on UDP port") != std::string::npos; }, 10s))
        << errors();
    EXPECT_NE(errors().find("Refusing the IPv4 stream socket on port " + std::to_string(streamPort) +
                            " passed by systemd (descriptor 3): syslog needs a datagram socket"),
              std::string::npos)
        << errors();
}

} // namespace
} // namespace kp
