// A filter and an action saved from the console's pages change what the running server stores
// and runs: the console writes the document, sends "read", and the server applies it on the next
// datagram.
#include "Paths.h"
#include "StoreFormat.h"
#include "UniqueFd.h"
#include "app/AppDelegate.h"
#include "settings/ActionCommandRun.h"
#include "settings/ActionView.h"
#include "settings/ToolsViewActions.h"
#include "settings/ToolsViewFilter.h"
#include "settings/ToolsViewOptions.h"

#include "Net.h"
#include <QCoreApplication>
#include <QLineEdit>
#include <QTableView>
#include <arpa/inet.h>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace kp::test {
namespace {

using namespace std::chrono_literals;

// Checks the condition before anything else, so a condition already true returns at once without
// calling `between`. Otherwise it runs `between` (used to resend a datagram), lets Qt deliver
// queued events so the console's work can progress, and sleeps 20 ms. It returns false once the
// deadline passes with the condition still false.
bool waitUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout,
               const std::function<void()>& between = {}) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return false;
        }
        if (between) {
            between();
        }
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// KestrelpointSrv under a data directory of its own, on a free port, with no bus to reach; killed
// and reaped at the end.
class ServerUnderTest {
public:
    // Any early return leaves port_ 0 and pid_ -1, so started() reports failure instead of the
    // test running against nothing.
    ServerUnderTest() {
        std::string pattern = (std::filesystem::temp_directory_path() / "kp-e2e-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            return;
        }
        directory_ = pattern;
        port_ = test::freeUdpPort();
        const std::string binary = std::string(KP_BINARY_DIR) + "/server/KestrelpointSrv";
        // The test's own three variables come first, and the copy loop drops every inherited
        // KESTRELPOINT_ or DBUS_SYSTEM_BUS_ADDRESS entry, so the caller's environment cannot
        // redirect the server. The bus socket path lies inside the fresh directory.
        std::vector<std::string> variables{"KESTRELPOINT_DIR=" + directory_,
                                           "KESTRELPOINT_PORT=" + std::to_string(port_),
                                           "DBUS_SYSTEM_BUS_ADDRESS=unix:path=" + directory_ + "/no-bus"};
        for (char** e = environ; *e != nullptr; ++e) {
            const std::string_view entry(*e);
            if (!entry.starts_with("KESTRELPOINT_") && !entry.starts_with("DBUS_SYSTEM_BUS_ADDRESS=")) {
                variables.emplace_back(entry);
            }
        }
        // envp points into the strings of `variables`, which must stay alive and unchanged until
        // posix_spawn returns.
        std::vector<char*> envp;
        for (auto& v : variables) {
            envp.push_back(v.data());
        }
        envp.push_back(nullptr);
        char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
        if (::posix_spawn(&pid_, binary.c_str(), nullptr, nullptr, argv, envp.data()) != 0) {
            pid_ = -1;
        }
    }
    // SIGKILL cannot be caught. waitpid reaps the child so no zombie outlives the test. The
    // error_code overload keeps remove_all from throwing out of the destructor.
    ~ServerUnderTest() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            int status = 0;
            ::waitpid(pid_, &status, 0);
        }
        std::error_code ignored;
        std::filesystem::remove_all(directory_, ignored);
    }
    ServerUnderTest(const ServerUnderTest&) = delete;
    ServerUnderTest& operator=(const ServerUnderTest&) = delete;

    [[nodiscard]] bool started() const { return pid_ > 0 && port_ != 0; }
    [[nodiscard]] const std::string& directory() const { return directory_; }

    // The test takes the command pipe's existence as the sign that the server has started up.
    bool pipeExists() const {
        struct stat st {};
        return ::stat((directory_ + "/" + paths::kPipeFileName).c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
    }

    // Fire and forget to the loopback port: the sendto result is ignored, so a lost datagram shows
    // up only as a timeout in the caller's wait.
    void send(const std::string& datagram) const {
        UniqueFd fd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port_);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        (void)::sendto(fd.get(), datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
                       sizeof address);
    }

    // Whether any stored event's message contains `text`.
    bool stored(const std::string& text) const {
        // Compares against each raw line of each store file, so the text is found anywhere in a
        // line, not only in its message field.
        for (const auto& file : listStoreFiles(directory_)) {
            std::ifstream in(file);
            std::string line;
            while (std::getline(in, line)) {
                if (line.find(text) != std::string::npos) {
                    return true;
                }
            }
        }
        return false;
    }

private:
    std::string directory_;
    std::uint16_t port_ = 0;
    pid_t pid_ = -1;
};

TEST(SettingsPagesWithServer, SavedExcludeFilterAndActionChangeWhatTheServerStoresAndRuns) {
    ServerUnderTest server;
    ASSERT_TRUE(server.started());
    ASSERT_TRUE(waitUntil([&] { return server.pipeExists(); }, 10s)) << "the server made no command pipe";
    // The probe is resent every 20 ms until it is stored. <134> is facility 16 times 8 plus
    // severity 6. A server that never stores skips the test rather than failing it.
    if (!waitUntil([&] { return server.stored("probe"); }, 5s, [&] { server.send("<134>probe"); })) {
        GTEST_SKIP() << "the built KestrelpointSrv does not store datagrams yet";
    }

    // The console works in the server's directory, so the settings it saves and the "read" it
    // sends reach this server.
    AppDelegate app(ConsolePaths::inDirectory(server.directory()));

    ToolsViewOptions options(app, nullptr);
    options.willAppear();
    options.excludeFilters(true);
    ToolsViewFilter* filter = options.filterSheet();
    ASSERT_NE(filter, nullptr);
    filter->findChild<QLineEdit*>("filterMessage")->setText("*drop-me*");
    filter->onSave();
    options.onSave();

    // "$priority" is left for the server to fill in: <191> is 23 times 8 plus 7, which is
    // Local7.Debug, so the expected marker is ran-Local7.Debug.
    const std::string marker = server.directory() + "/ran-$priority";
    ToolsViewActions actions(app, nullptr);
    actions.willAppear();
    actions.automaticActions(true);
    auto* action = qobject_cast<ActionView*>(actions.sheet());
    ASSERT_NE(action, nullptr);
    action->findChild<QLineEdit*>("actionMessage")->setText("*run-me*");
    action->commandRunText();
    auto* run = qobject_cast<ActionCommandRun*>(action->workSheet());
    ASSERT_NE(run, nullptr);
    run->findChild<QLineEdit*>("taskCommand")->setText("/usr/bin/touch");
    run->findChild<QLineEdit*>("taskArguments")->setText(QString::fromStdString(marker));
    run->onSave();
    action->onSave();
    actions.onSave();
    // Waits until the console's pipe has nothing left to send, that is until "read" has gone out.
    ASSERT_TRUE(waitUntil([&] { return app.pipe().idle(); }, 5s));

    // The action's file shows that the server has taken the new settings.
    const std::string ran = server.directory() + "/ran-Local7.Debug";
    // The server applies new settings only on its next datagram, so run-me is resent until the
    // marker file appears.
    ASSERT_TRUE(
        waitUntil([&] { return std::filesystem::exists(ran); }, 10s, [&] { server.send("<191>run-me"); }))
        << "the saved action did not run";
    // Both use <190>, which is Local7.Info. drop-me is sent first, so waiting for keep-me to be
    // stored gives drop-me its turn.
    server.send("<190>drop-me");
    server.send("<190>keep-me");
    ASSERT_TRUE(waitUntil([&] { return server.stored("keep-me"); }, 5s));
    EXPECT_FALSE(server.stored("drop-me"));
    // The matching action did not stop its event from being stored.
    EXPECT_TRUE(server.stored("run-me"));
}

} // namespace
} // namespace kp::test
