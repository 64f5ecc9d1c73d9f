#pragma once

#include "Process.h"
#include "TempDir.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kp::test {

// The distribution's rsyslogd as the central side of forwarding tests: a private instance with its
// own configuration, work directory and pid file in a temporary directory, listening on loopback
// ports only and loading no module that touches the system (no /dev/log, no kernel log). Every
// message received on any input is written to outputFile() as its raw text, one line each, and to
// parsedFile() as "HOSTNAME APP-NAME STRUCTURED-DATA MSG". start() returns when every TCP input
// accepts connections; stop() and start() again keep the ports and append to the same files.
class RsyslogPeer {
public:
    struct Options {
        std::uint16_t udpPort = 0; // 0: no such input
        std::uint16_t tcpPort = 0;
        std::uint16_t tlsPort = 0; // needs certificate and key
        std::uint16_t relpPort = 0;
        std::uint16_t relpTlsPort = 0; // needs certificate and key
        std::string certificate;       // PEM: the server certificate (and its chain)
        std::string key;
        std::string ca; // PEM: whom to trust for client certificates
        // TLS inputs ask for a client certificate signed by `ca` instead of accepting anyone.
        bool requireClientCertificate = false;
        // True: each input writes a message to the files before it acknowledges it (RELP), so what
        // rsyslogd acknowledged survives a kill(). False: a queue in memory in between, several
        // times faster, for benchmarks.
        bool directQueue = true;
    };

    explicit RsyslogPeer(Options options);
    RsyslogPeer(const RsyslogPeer&) = delete;
    RsyslogPeer& operator=(const RsyslogPeer&) = delete;
    ~RsyslogPeer();

    // Starts rsyslogd; throws with its standard error when it exits or its ports do not open in time.
    void start();
    // SIGTERM and wait: rsyslogd writes what it has received before it exits.
    void stop();
    // SIGKILL: what rsyslogd held in memory is lost.
    void kill();
    // Any other signal.
    void signal(int signal);
    // SIGSTOP, and returns once every thread of rsyslogd is stopped: a peer that answers nothing
    // from now on, though its connections stay open. resume() lets it go on.
    void pause();
    void resume();
    [[nodiscard]] bool running();

    // The complete lines written so far (a line cut short by kill() is left out).
    [[nodiscard]] std::vector<std::string> lines() const;
    [[nodiscard]] std::vector<std::string> parsedLines() const;
    // Waits until at least `count` lines are written; returns how many there are.
    std::size_t waitForLines(std::size_t count, std::chrono::milliseconds timeout) const;

    [[nodiscard]] const Options& options() const { return options_; }
    [[nodiscard]] const std::string& outputFile() const { return outputFile_; }
    [[nodiscard]] const std::string& parsedFile() const { return parsedFile_; }
    // rsyslogd's own messages (configuration and TLS errors), for a failing test's output.
    [[nodiscard]] std::string log() const;

private:
    void writeConfiguration() const;

    Options options_;
    TempDir directory_;
    std::string outputFile_;
    std::string parsedFile_;
    std::unique_ptr<Process> process_;
};

} // namespace kp::test
