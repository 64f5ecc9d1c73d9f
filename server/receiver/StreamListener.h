#pragma once

#include "Settings.h"
#include "UniqueFd.h"
#include "daemon/SettingsSource.h"
#include "daemon/StopSignal.h"
#include "receiver/FrameSplitter.h"
#include "receiver/MessageSink.h"

#include <openssl/ssl.h>
#include <sys/epoll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace kp {

class ErrorReporter;

// The stream receiver: TCP on the syslog port and TLS on its own port, as the settings say, in
// one thread over epoll with non-blocking sockets. Each connection's bytes are cut into frames
// (FrameSplitter); the frames of one readiness round, from every connection, go to the sink as one
// batch. A connection reads at most one buffer per round, so a busy sender cannot starve the
// others. Limits: the settings' maximum of connections (beyond it a connection is accepted and
// closed at once, counted and reported), the idle timeout, the TLS handshake timeout and the
// frame limit. A reload of the settings opens, closes or re-binds the listeners. Owned by the
// Daemon; runs on a thread of its own between start() and stop(), apart from the UDP receiver.
class StreamListener {
public:
    using Clock = std::chrono::steady_clock;

    struct Config {
        std::uint16_t port = 514; // TCP; 0 lets the kernel choose (tests)
        // Listening sockets handed in (by systemd's socket activation); when valid they are used
        // instead of binding.
        UniqueFd tcpSocket{};
        UniqueFd tlsSocket{};
        // A connection that sends nothing for this long is closed.
        std::chrono::milliseconds idleTimeout{std::chrono::minutes(5)};
        // A TLS connection whose handshake has not ended after this long is closed.
        std::chrono::milliseconds handshakeTimeout{std::chrono::seconds(10)};
        // The sink's upkeep on the listener's thread, when it needs any: when to call idle() next
        // while nothing arrives, the call itself, and the last word after the last batch at a stop.
        std::function<std::optional<std::chrono::milliseconds>()> sinkIdleInterval{};
        std::function<void()> sinkIdle{};
        std::function<void()> sinkFinish{};
        // Called on the listener's thread each time the listeners are set up as the settings say.
        std::function<void()> listening{};
    };

    StreamListener(const SettingsSource& settings, ErrorReporter& reporter, MessageSink& sink, Config config);
    StreamListener(const StreamListener&) = delete;
    StreamListener& operator=(const StreamListener&) = delete;
    // Stops and joins.
    ~StreamListener();

    // Starts run() on a thread of its own.
    void start();
    // Ends the loop and joins: what the connections hold at that moment is read, its whole frames
    // stored, and every connection closed.
    void stop();
    // Listens and serves connections until stop().
    void run();

    // The ports listened on, 0 while that listener is closed (for tests and the start-up line).
    [[nodiscard]] std::uint16_t tcpPort() const { return tcpPort_.load(); }
    [[nodiscard]] std::uint16_t tlsPort() const { return tlsPort_.load(); }
    // Connections open now, and those refused for the limit since the start.
    [[nodiscard]] std::size_t connectionCount() const { return connectionCount_.load(); }
    [[nodiscard]] std::uint64_t refusedCount() const { return refused_.load(); }

private:
    struct SslFree {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };
    struct SslContextFree {
        void operator()(SSL_CTX* context) const { SSL_CTX_free(context); }
    };
    using Ssl = std::unique_ptr<SSL, SslFree>;
    using SslContext = std::unique_ptr<SSL_CTX, SslContextFree>;

    struct Connection {
        UniqueFd fd;
        Ssl ssl; // TLS connections only
        bool handshaking = false;
        bool wantWrite = false; // TLS asked to write: wait for the socket to take it
        sockaddr_storage peer{};
        socklen_t peerLength = 0;
        FrameSplitter splitter;
        Clock::time_point accepted;
        Clock::time_point lastActivity;
        bool touched = false; // frames taken this round: compact once the sink has them
        bool closing = false;
    };

    // The input settings a change of which reconfigures the listeners.
    struct Input {
        bool tcp = true;
        std::int64_t tlsPort = 0;
        std::string certificate;
        std::string key;
        std::string ca;
        bool operator==(const Input&) const = default;
    };

    struct Listener {
        UniqueFd fd;
        bool handedIn = false;
        bool watched = false;
    };

    // The epoll set with the stop signal in it; false (reported) when it cannot be made.
    [[nodiscard]] bool setUp();
    // Applies the settings, waits, accepts, serves the ready connections and hands their frames
    // over as one batch; false once stopped.
    [[nodiscard]] bool round(std::span<epoll_event> events);
    void applySettings(Clock::time_point now);
    void openListeners(Clock::time_point now);
    [[nodiscard]] bool listen(Listener& listener, std::uint16_t port, const char* what);
    void closeListener(Listener& listener);
    [[nodiscard]] SslContext makeTlsContext(const Input& input);
    void acceptAll(int listenFd, bool tls, Clock::time_point now);
    // Continues a handshake, or reads once and takes the frames; true when bytes came.
    bool service(Connection& connection, Clock::time_point now);
    void continueHandshake(Connection& connection);
    // One read (or one TLS record's worth of reads) into the splitter; false when nothing came.
    bool readOnce(Connection& connection);
    void takeFrames(Connection& connection);
    void deliverBatch();
    void closeMarked();
    void sweep(Clock::time_point now);
    void watch(Connection& connection);
    // Watches `connection` for what TLS waits on after SSL_ERROR_WANT_READ or _WANT_WRITE.
    void awaitTls(Connection& connection, int error);
    void finishAtStop();
    [[nodiscard]] std::chrono::milliseconds nextWait(Clock::time_point now) const;
    static void unmapIpv4(Connection& connection);
    [[nodiscard]] std::string peerText(const Connection& connection) const;

    const SettingsSource& settings_;
    ErrorReporter& reporter_;
    MessageSink& sink_;
    Config config_;
    StopSignal stop_;

    UniqueFd epoll_;
    UniqueFd spare_; // given up for a moment to accept and close when out of descriptors
    Listener tcp_;
    Listener tls_;
    SslContext tlsContext_;
    std::shared_ptr<const Settings> applied_;
    Input input_;
    std::optional<Input> wanted_;
    std::size_t maxConnections_ = kDefaultMaxConnections;
    std::optional<Clock::time_point> retryAt_; // a listener failed to open: try again then
    Clock::time_point nextSweep_;

    std::unordered_map<int, std::unique_ptr<Connection>> connections_;
    std::vector<Connection*> ready_;
    std::vector<Connection*> pendingTls_; // decrypted bytes wait inside OpenSSL: serve without an event
    std::vector<IncomingMessage> batch_;

    std::atomic<std::uint16_t> tcpPort_{0};
    std::atomic<std::uint16_t> tlsPort_{0};
    std::atomic<std::size_t> connectionCount_{0};
    std::atomic<std::uint64_t> refused_{0};

    std::thread thread_;
};

} // namespace kp
