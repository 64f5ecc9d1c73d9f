/*
 * Serves syslog over TCP and TLS on one thread. An epoll loop accepts connections on up to two
 * listening sockets, reads each ready connection once per round into its FrameSplitter, and hands
 * all of a round's frames to the MessageSink as one batch. Settings are polled each round: a
 * change reopens listeners and, for TLS, builds a new SSL context, and a listener that fails to
 * open is retried every three seconds. Frames point into the connections' buffers, so buffers are
 * compacted and marked connections closed only after the sink took the batch. Idle connections and
 * slow handshakes are swept periodically, and at a stop each connection is drained for up to a
 * second.
 */
#include "receiver/StreamListener.h"

#include "daemon/ErrorReporter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <pthread.h>
#include <sys/epoll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kp {
namespace {

// Time between attempts to open a listener that failed to bind, listen or be watched.
constexpr std::chrono::seconds kRetryInterval{3};
// The kernel may cap this backlog lower.
constexpr int kBacklog = 4096;
// Descriptors fetched per epoll_wait; any more that are ready come in the next round.
constexpr int kEvents = 256;
// Connections accepted per listener per round: a flood of connections cannot starve the reads.
constexpr int kAcceptsPerRound = 256;
// At a stop, what the connections hold is read for at most this long.
constexpr std::chrono::milliseconds kDrainAtStop{1000};
// TLS reads per connection per round: up to four records, at most one buffer.
constexpr int kTlsReadsPerRound = 4;

// The default argument reads errno at the call, so call this before anything else can change
// errno.
std::string errorText(int error = errno) {
    return std::strerror(error);
}

// What OpenSSL's error queue says (emptying it), else `fallback`.
std::string sslErrorText(const std::string& fallback = "unknown TLS error") {
    std::string text;
    // Each code taken here leaves the thread's queue, so a later report does not repeat stale
    // errors.
    while (const unsigned long code = ERR_get_error()) {
        char buffer[256];
        // ERR_error_string_n truncates to the buffer and always terminates it.
        ERR_error_string_n(code, buffer, sizeof buffer);
        if (!text.empty()) {
            text += "; ";
        }
        text += buffer;
    }
    return text.empty() ? fallback : text;
}

} // namespace

// A socket handed in through the config takes the place of the listen() call for its listener.
// handedIn keeps that socket from ever being rebound or closed.
StreamListener::StreamListener(const SettingsSource& settings, ErrorReporter& reporter, MessageSink& sink,
                               Config config)
    : settings_(settings), reporter_(reporter), sink_(sink), config_(std::move(config)) {
    tcp_.fd = std::move(config_.tcpSocket);
    tcp_.handedIn = tcp_.fd.valid();
    tls_.fd = std::move(config_.tlsSocket);
    tls_.handedIn = tls_.fd.valid();
    for (const Listener* listener : {&tcp_, &tls_}) {
        if (listener->handedIn) {
            // An empty backlog must not block the loop in accept().
            const int flags = ::fcntl(listener->fd.get(), F_GETFL);
            // On failure the socket is still kept and used; the report only tells of the problem.
            if (flags < 0 || ::fcntl(listener->fd.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
                reporter_.report("bind",
                                 "Failed to make a listening socket handed in non-blocking: " + errorText());
            }
        }
    }
}

// The thread uses every member, so it is stopped and joined before any of them is destroyed.
StreamListener::~StreamListener() {
    stop();
}

void StreamListener::start() {
    // Starting again while the thread runs does nothing.
    if (!thread_.joinable()) {
        thread_ = std::thread([this] { run(); });
    }
}

// stop_ wakes epoll_wait through its fd, then run() drains and returns, and join waits for it. A
// second stop(), as from the destructor, finds nothing to join.
void StreamListener::stop() {
    stop_.stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

void StreamListener::unmapIpv4(Connection& connection) {
    // An IPv4 sender on the dual-stack socket is handed on as the IPv4 sender it is.
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&connection.peer);
    if (connection.peer.ss_family != AF_INET6 || !IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        return;
    }
    sockaddr_in in{};
    in.sin_family = AF_INET;
    in.sin_port = in6->sin6_port;
    std::memcpy(&in.sin_addr, &in6->sin6_addr.s6_addr[12], sizeof in.sin_addr);
    // peer is cleared first so that no IPv6 bytes stay past the sockaddr_in.
    connection.peer = {};
    std::memcpy(&connection.peer, &in, sizeof in);
    connection.peerLength = sizeof in;
}

std::string StreamListener::peerText(const Connection& connection) const {
    // "?" remains when the family is neither IPv4 nor IPv6.
    char text[INET6_ADDRSTRLEN] = "?";
    if (connection.peer.ss_family == AF_INET) {
        const auto* in = reinterpret_cast<const sockaddr_in*>(&connection.peer);
        ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    } else if (connection.peer.ss_family == AF_INET6) {
        const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&connection.peer);
        ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    }
    return text;
}

bool StreamListener::listen(Listener& listener, std::uint16_t port, const char* what) {
    // A handed-in listener is never bound here; its result only says whether it holds a socket.
    if (listener.handedIn) {
        return listener.fd.valid();
    }
    // Dual-stack where the host has IPv6, IPv4 alone where it has not.
    UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    const int no = 0;
    const int yes = 1;
    if (fd && ::setsockopt(fd.get(), IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no) != 0) {
        fd.reset(); // an IPv6-only socket would turn IPv4 senders away: IPv4 alone then
    }
    std::string failure;
    if (fd) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_addr = in6addr_any;
        address.sin6_port = htons(port);
        // SO_REUSEADDR lets a restart bind while old connections to the port are still in
        // TIME_WAIT.
        if (::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
            ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            failure = errorText();
        }
    } else {
        // This path is also taken when the host cannot create an AF_INET6 socket at all.
        fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        address.sin_port = htons(port);
        if (!fd || ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
            ::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            failure = errorText();
        }
    }
    // listen() runs only after a successful bind. On any failure the socket is dropped when fd
    // goes out of scope, so the next try starts fresh.
    if (failure.empty() && ::listen(fd.get(), kBacklog) != 0) {
        failure = errorText();
    }
    if (!failure.empty()) {
        reporter_.report("bind", std::string("Failed to listen on ") + what + " port " +
                                     std::to_string(port) + ": " + failure + "; retrying every " +
                                     std::to_string(kRetryInterval.count()) + " seconds");
        // false makes openListeners schedule another try after kRetryInterval.
        return false;
    }
    listener.fd = std::move(fd);
    return true;
}

void StreamListener::closeListener(Listener& listener) {
    if (listener.watched) {
        (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_DEL, listener.fd.get(),
                          nullptr); // closing removes it anyway
        listener.watched = false;
    }
    // A socket handed in cannot be had again once closed: it stays, unwatched, while switched off.
    if (!listener.handedIn) {
        listener.fd.reset();
    }
}

// On any failure this reports and returns an empty context, and callers take an empty context as
// TLS off.
StreamListener::SslContext StreamListener::makeTlsContext(const Input& input) {
    SslContext context(SSL_CTX_new(TLS_server_method()));
    const auto fail = [&](const std::string& what) {
        reporter_.report("tls", "Failed to " + what + ": " + sslErrorText() + "; TLS input stays off");
        return SslContext{};
    };
    if (!context) {
        return fail("set up TLS");
    }
    SSL_CTX_set_min_proto_version(context.get(), TLS1_2_VERSION);
    // Senders only send: no session tickets to write, no unexpected end reported as an error.
    SSL_CTX_set_num_tickets(context.get(), 0);
    SSL_CTX_set_options(context.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    if (SSL_CTX_use_certificate_chain_file(context.get(), input.certificate.c_str()) != 1) {
        return fail("load the TLS certificate " + input.certificate);
    }
    if (SSL_CTX_use_PrivateKey_file(context.get(), input.key.c_str(), SSL_FILETYPE_PEM) != 1) {
        return fail("load the TLS key " + input.key);
    }
    if (SSL_CTX_check_private_key(context.get()) != 1) {
        return fail("use the TLS key " + input.key + " with the certificate " + input.certificate);
    }
    // With a CA file, clients must present a certificate that chains to it, or the handshake
    // fails. If the names cannot be loaded, the list of acceptable issuers is simply not sent and
    // verification still applies.
    if (!input.ca.empty()) {
        if (SSL_CTX_load_verify_locations(context.get(), input.ca.c_str(), nullptr) != 1) {
            return fail("load the TLS client CA " + input.ca);
        }
        if (STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(input.ca.c_str())) {
            SSL_CTX_set_client_CA_list(context.get(), names);
        }
        SSL_CTX_set_verify(context.get(), SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    }
    // Clears leftovers from loading, so a later sslErrorText about a connection does not include
    // them.
    ERR_clear_error();
    return context;
}

void StreamListener::applySettings(Clock::time_point now) {
    auto settings = settings_.snapshot();
    // An unchanged snapshot, or none at all, leaves everything as it is.
    if (settings == applied_ || !settings) {
        return;
    }
    applied_ = std::move(settings);
    // Zero or negative settings still allow one connection.
    maxConnections_ = static_cast<std::size_t>(std::max<std::int64_t>(1, applied_->iInputMaxConnections));
    Input wanted{.tcp = applied_->bInputTcp,
                 .tlsPort = applied_->iInputTlsPort,
                 .certificate = applied_->inputTlsCertificate,
                 .key = applied_->inputTlsKey,
                 .ca = applied_->inputTlsCA};
    // When only the connection limit changed, the listeners stay as they are.
    if (wanted_ && wanted == *wanted_) {
        return;
    }
    // This is also true on the first call, while wanted_ is empty, so the first settings build the
    // context. A change to TCP alone leaves the TLS listener open.
    const bool tlsChanged = !wanted_ || wanted.tlsPort != wanted_->tlsPort ||
                            wanted.certificate != wanted_->certificate || wanted.key != wanted_->key ||
                            wanted.ca != wanted_->ca;
    wanted_ = wanted;
    if (tlsChanged) {
        // Open connections keep the context they were accepted with.
        closeListener(tls_);
        // The reported TLS port reads 0 until the listener is open again.
        tlsPort_ = 0;
        tlsContext_.reset();
        // Without both a certificate and a key no context is made, and openListeners then closes
        // TLS.
        if (!wanted.certificate.empty() && !wanted.key.empty()) {
            tlsContext_ = makeTlsContext(wanted);
        }
    }
    openListeners(now);
}

void StreamListener::openListeners(Clock::time_point now) {
    // Any listener that fails sets retryAt_ again. On a retry a watched listener returns early, so
    // only the unopened ones are tried.
    retryAt_.reset();
    const auto open = [&](Listener& listener, bool on, std::uint16_t port, const char* what,
                          std::atomic<std::uint16_t>& bound) {
        if (!on) {
            closeListener(listener);
            bound = 0;
            return;
        }
        if (listener.watched) {
            return;
        }
        if (!listen(listener, port, what)) {
            retryAt_ = now + kRetryInterval;
            return;
        }
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = listener.fd.get();
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, listener.fd.get(), &event) != 0) {
            reporter_.report("bind",
                             std::string("Failed to watch the ") + what + " listener: " + errorText());
            retryAt_ = now + kRetryInterval;
            return;
        }
        listener.watched = true;
        sockaddr_storage address{};
        socklen_t length = sizeof address;
        // For port 0 the kernel picks a port, and getsockname tells which one, so the note and
        // bound give the real port.
        std::uint16_t actual = port;
        if (::getsockname(listener.fd.get(), reinterpret_cast<sockaddr*>(&address), &length) == 0) {
            actual =
                ntohs(address.ss_family == AF_INET6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                                                    : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
        }
        bound = actual;
        reporter_.note(std::string("Receiving syslog on ") + what + " port " + std::to_string(actual));
    };
    // The TCP port comes from the config, while the TLS port comes from the settings, narrowed to
    // 16 bits.
    open(tcp_, wanted_->tcp, config_.port, "TCP", tcpPort_);
    open(tls_, tlsContext_ != nullptr, static_cast<std::uint16_t>(wanted_->tlsPort), "TLS", tlsPort_);
    // Called after every opening pass, whether or not the listeners opened.
    if (config_.listening) {
        config_.listening();
    }
}

void StreamListener::acceptAll(int listenFd, bool tls, Clock::time_point now) {
    // At most kAcceptsPerRound connections are taken per round. The epoll watch is
    // level-triggered, so a backlog left over wakes the next round.
    for (int i = 0; i < kAcceptsPerRound; ++i) {
        auto connection = std::make_unique<Connection>();
        connection->peerLength = sizeof connection->peer;
        const int fd = ::accept4(listenFd, reinterpret_cast<sockaddr*>(&connection->peer),
                                 &connection->peerLength, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EMFILE || errno == ENFILE) {
                // Out of descriptors: the pending connection would wake every round. Take it with
                // the spare descriptor and close it, so the sender learns at once.
                spare_.reset();
                const UniqueFd refused(::accept(listenFd, nullptr, nullptr));
                spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
                refused_.fetch_add(1);
                reporter_.report("connections", "Refused " + std::to_string(refused_.load()) +
                                                    " TCP/TLS connections in all: out of file descriptors");
                // The next accept is tried. While descriptors stay short, this repeats up to the
                // round's limit, refusing each connection.
                continue;
            }
            // ECONNABORTED means the peer gave up before the accept. These transient errors just
            // end this listener's round.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR && errno != ECONNABORTED) {
                reporter_.report("accept", "Failed to accept a connection: " + errorText());
            }
            return;
        }
        connection->fd.reset(fd);
        unmapIpv4(*connection);
        // Refusing after the accept closes the connection at once instead of leaving it in the
        // backlog, and it counts toward refused_.
        if (connections_.size() >= maxConnections_) {
            refused_.fetch_add(1);
            reporter_.report("connections", "Refused " + std::to_string(refused_.load()) +
                                                " TCP/TLS connections in all: the limit of " +
                                                std::to_string(maxConnections_) + " connections was reached");
            continue; // closed here
        }
        // accepted starts the handshake timeout and lastActivity the idle timeout, both checked in
        // sweep().
        connection->accepted = now;
        connection->lastActivity = now;
        if (tls) {
            connection->ssl.reset(SSL_new(tlsContext_.get()));
            if (!connection->ssl || SSL_set_fd(connection->ssl.get(), fd) != 1) {
                reporter_.report("tls",
                                 "Failed to start TLS with " + peerText(*connection) + ": " + sslErrorText());
                // The connection and its descriptor are dropped with the unique_ptr.
                continue;
            }
            // The handshake is driven by service() when the socket is ready, not here.
            SSL_set_accept_state(connection->ssl.get());
            connection->handshaking = true;
        }
        epoll_event event{};
        // EPOLLRDHUP wakes the loop when the peer shuts down, and the read then sees the end of
        // the stream.
        event.events = EPOLLIN | EPOLLRDHUP;
        event.data.fd = fd;
        if (::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, fd, &event) != 0) {
            reporter_.report("accept", "Failed to watch a connection: " + errorText());
            continue;
        }
        // Keyed by descriptor: while a connection is held, its fd cannot be handed to another.
        connections_.emplace(fd, std::move(connection));
        connectionCount_ = connections_.size();
    }
}

void StreamListener::watch(Connection& connection) {
    epoll_event event{};
    // This sets the whole mask; EPOLLOUT is included only while TLS waits to write.
    event.events = EPOLLIN | EPOLLRDHUP | (connection.wantWrite ? EPOLLOUT : 0U);
    event.data.fd = connection.fd.get();
    (void)::epoll_ctl(epoll_.get(), EPOLL_CTL_MOD, connection.fd.get(),
                      &event); // the fd is watched: cannot fail
}

void StreamListener::awaitTls(Connection& connection, int error) {
    // TLS may want to write while the connection only reads (a handshake, a renegotiation).
    const bool wantWrite = error == SSL_ERROR_WANT_WRITE;
    // The watch is rewritten only on a change. Going back to WANT_READ drops EPOLLOUT, so an
    // always-writable socket does not wake every round.
    if (wantWrite != connection.wantWrite) {
        connection.wantWrite = wantWrite;
        watch(connection);
    }
}

void StreamListener::continueHandshake(Connection& connection) {
    const int result = SSL_do_handshake(connection.ssl.get());
    // On success service() goes on in the same round to read what the client already sent.
    if (result == 1) {
        connection.handshaking = false;
        if (connection.wantWrite) {
            connection.wantWrite = false;
            watch(connection);
        }
        return;
    }
    const int error = SSL_get_error(connection.ssl.get(), result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        awaitTls(connection, error);
        return;
    }
    reporter_.report("tls", "Failed the TLS handshake with " + peerText(connection) + ": " +
                                sslErrorText(error == SSL_ERROR_SYSCALL ? "the connection ended"
                                                                        : "the handshake failed"));
    // Marked connections are removed in closeMarked() at the end of the round.
    connection.closing = true;
}

// Returns true only when bytes were taken. A full buffer, a would-block, or the end of the stream
// all return false.
bool StreamListener::readOnce(Connection& connection) {
    const std::span<char> room = connection.splitter.space();
    if (room.empty()) {
        return false;
    }
    if (!connection.ssl) {
        const ssize_t count = ::read(connection.fd.get(), room.data(), room.size());
        if (count > 0) {
            connection.splitter.commit(static_cast<std::size_t>(count));
            return true;
        }
        // EAGAIN means nothing more for now. Any other error ends the connection just like an
        // orderly end.
        if (count == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            // The end of the stream: an unterminated last line is a message too.
            if (const auto rest = connection.splitter.finish()) {
                batch_.push_back(
                    {*rest, reinterpret_cast<const sockaddr*>(&connection.peer), connection.peerLength});
                connection.touched = true;
            }
            connection.closing = true;
        }
        return false;
    }
    std::size_t total = 0;
    // Reading stops when the room is full or after four records. Example: with 16 KiB of room and
    // 16 KiB records, one read fills it.
    for (int i = 0; i < kTlsReadsPerRound && total < room.size(); ++i) {
        std::size_t count = 0;
        const int result =
            SSL_read_ex(connection.ssl.get(), room.data() + total, room.size() - total, &count);
        if (result == 1) {
            total += count;
            continue;
        }
        const int error = SSL_get_error(connection.ssl.get(), result);
        if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
            awaitTls(connection, error);
            // The bytes read so far stay in total and are committed below.
            break;
        }
        // The end came with the last record: its whole frames first, then the unterminated rest.
        connection.splitter.commit(total);
        takeFrames(connection);
        if (error != SSL_ERROR_ZERO_RETURN) {
            reporter_.report("tls", "Closed the TLS connection from " + peerText(connection) + ": " +
                                        sslErrorText("the connection failed"));
        }
        if (const auto rest = connection.splitter.finish()) {
            batch_.push_back(
                {*rest, reinterpret_cast<const sockaddr*>(&connection.peer), connection.peerLength});
            connection.touched = true;
        }
        connection.closing = true;
        return false;
    }
    connection.splitter.commit(total);
    // OpenSSL holds decrypted bytes that the socket will not signal, so the connection is served
    // next round without an event, and nextWait then returns 0.
    if (SSL_pending(connection.ssl.get()) > 0) {
        pendingTls_.push_back(&connection);
    }
    return total > 0;
}

void StreamListener::takeFrames(Connection& connection) {
    const auto* sender = reinterpret_cast<const sockaddr*>(&connection.peer);
    // Frames are views into the splitter's buffer, valid until compact() in deliverBatch.
    while (const auto frame = connection.splitter.next()) {
        batch_.push_back({*frame, sender, connection.peerLength});
        connection.touched = true;
    }
    // Frames before a fault were already taken; the connection then closes.
    switch (connection.splitter.fault()) {
    case FrameSplitter::Fault::none:
        return;
    case FrameSplitter::Fault::tooLong:
        reporter_.report("frame", "Closed the connection from " + peerText(connection) +
                                      ": a syslog frame longer than " +
                                      std::to_string(FrameSplitter::kFrameLimit) + " bytes; its first " +
                                      std::to_string(FrameSplitter::kFrameLimit) + " bytes were kept");
        break;
    case FrameSplitter::Fault::badLength:
        reporter_.report("frame", "Closed the connection from " + peerText(connection) +
                                      ": a syslog frame with a length that is no number of at most " +
                                      std::to_string(FrameSplitter::kLengthDigits) + " digits");
        break;
    }
    connection.closing = true;
}

// Returns true when new data was read, and finishAtStop keeps reading while it does.
bool StreamListener::service(Connection& connection, Clock::time_point now) {
    if (connection.closing) {
        return false;
    }
    if (connection.handshaking) {
        continueHandshake(connection);
        if (connection.handshaking || connection.closing) {
            return false;
        }
    }
    // One read per round: growing the buffer for a second one would move the frames taken.
    if (!readOnce(connection)) {
        return false;
    }
    // Only reads that bring data count as activity. A handshake in progress is timed from accepted
    // instead.
    connection.lastActivity = now;
    takeFrames(connection);
    return true;
}

// Only connections that gave frames this round are compacted.
void StreamListener::deliverBatch() {
    if (!batch_.empty()) {
        sink_.take(batch_);
        batch_.clear();
    }
    // Only now may the frames' bytes move.
    for (Connection* connection : ready_) {
        if (connection->touched) {
            connection->touched = false;
            connection->splitter.compact();
        }
    }
}

void StreamListener::closeMarked() {
    // pendingTls_ holds raw pointers into connections_, so it is pruned before the erase frees
    // them. Outside sweep(), which erases its own, closing is set only while serving ready_
    // connections.
    std::erase_if(pendingTls_, [](const Connection* connection) { return connection->closing; });
    for (Connection* connection : ready_) {
        if (connection->closing) {
            connections_.erase(connection->fd.get());
        }
    }
    ready_.clear();
    connectionCount_ = connections_.size();
}

// Closes connections whose handshake or idle time has run out.
void StreamListener::sweep(Clock::time_point now) {
    for (auto& [fd, connection] : connections_) {
        if (connection->handshaking) {
            if (now - connection->accepted >= config_.handshakeTimeout) {
                reporter_.report("tls", "Closed the TLS connection from " + peerText(*connection) +
                                            ": no handshake within " +
                                            std::to_string(config_.handshakeTimeout.count()) + " ms");
                connection->closing = true;
            }
        } else if (now - connection->lastActivity >= config_.idleTimeout) {
            connection->closing = true; // an idle sender reconnects when it has something to say
        }
    }
    std::erase_if(pendingTls_, [](const Connection* connection) { return connection->closing; });
    std::erase_if(connections_, [](const auto& entry) { return entry.second->closing; });
    connectionCount_ = connections_.size();
    // The next sweep comes within a second and within a quarter of the shorter timeout. Example:
    // idle 60 s and handshake 10 s give 1 s; a 2 s handshake gives 500 ms.
    nextSweep_ = now + std::min<Clock::duration>(std::chrono::seconds(1),
                                                 std::min(config_.idleTimeout, config_.handshakeTimeout) / 4);
}

std::chrono::milliseconds StreamListener::nextWait(Clock::time_point now) const {
    if (!pendingTls_.empty()) {
        // Bytes held by OpenSSL must be served without waiting for an event.
        return std::chrono::milliseconds(0);
    }
    Clock::time_point until = nextSweep_;
    if (retryAt_) {
        until = std::min(until, *retryAt_);
    }
    std::chrono::milliseconds wait =
        std::max(std::chrono::milliseconds(0), std::chrono::ceil<std::chrono::milliseconds>(until - now));
    if (config_.sinkIdleInterval) {
        if (const auto interval = config_.sinkIdleInterval()) {
            wait = std::min(wait, *interval);
        }
    }
    // The settings are looked at once a second at least: a reload applies within that.
    return std::min(wait, std::chrono::milliseconds(1000));
}

void StreamListener::finishAtStop() {
    // What each connection holds is read round after round, its whole frames stored, within a bound.
    const auto deadline = Clock::now() + kDrainAtStop;
    // A connection still in its handshake makes service() return false at once, so it is not
    // drained. Once the deadline passes, no further reads are made.
    for (auto& [fd, connection] : connections_) {
        bool more = true;
        while (more && Clock::now() < deadline) {
            more = service(*connection, Clock::now());
            // Delivering after each read lets the buffer be compacted before the next read reuses
            // it.
            ready_.assign(1, connection.get());
            deliverBatch();
        }
    }
    ready_.clear();
    pendingTls_.clear();
    connections_.clear();
    connectionCount_ = 0;
    // Called only after every batch is delivered.
    if (config_.sinkFinish) {
        config_.sinkFinish();
    }
}

bool StreamListener::setUp() {
    // The stop fd is watched like the sockets, so stop() ends a wait at once.
    epoll_.reset(::epoll_create1(EPOLL_CLOEXEC));
    epoll_event stopEvent{};
    stopEvent.events = EPOLLIN;
    stopEvent.data.fd = stop_.fd();
    if (!epoll_ || ::epoll_ctl(epoll_.get(), EPOLL_CTL_ADD, stop_.fd(), &stopEvent) != 0) {
        reporter_.report("streams", "Failed to set up the TCP and TLS input: " + errorText());
        return false;
    }
    // One descriptor is held in reserve for refusing connections when descriptors run out.
    spare_.reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    // Set to now so the first round sweeps.
    nextSweep_ = Clock::now();
    return true;
}

// Returns false on a stop. A failed wait pauses on stop_ for up to a second instead of spinning.
bool StreamListener::round(std::span<epoll_event> events) {
    Clock::time_point now = Clock::now();
    // A settings change may reopen listeners here, before a pending retry is checked.
    applySettings(now);
    if (retryAt_ && now >= *retryAt_) {
        openListeners(now);
    }
    const int count = ::epoll_wait(epoll_.get(), events.data(), static_cast<int>(events.size()),
                                   static_cast<int>(nextWait(now).count()));
    if (count < 0 && errno != EINTR) {
        reporter_.report("streams", "Failed to wait for TCP and TLS input: " + errorText());
        return stop_.waitFor(std::chrono::seconds(1));
    }
    now = Clock::now();
    ready_.clear();
    // This empties pendingTls_, so readOnce can queue connections again in this round.
    std::swap(ready_, pendingTls_); // served without an event: OpenSSL holds their bytes
    // On EINTR count is -1, and the max gives no events.
    for (const epoll_event& event : events.first(static_cast<std::size_t>(std::max(count, 0)))) {
        const int fd = event.data.fd;
        if (fd == stop_.fd()) {
            // The rest of the events are left unserved; finishAtStop reads those connections.
            return false;
        }
        if (tcp_.watched && fd == tcp_.fd.get()) {
            acceptAll(fd, false, now);
        } else if (tls_.watched && fd == tls_.fd.get()) {
            acceptAll(fd, true, now);
        } else if (const auto it = connections_.find(fd); it != connections_.end()) {
            ready_.push_back(it->second.get());
        }
    }
    // A connection both pending and ready is served once: its second turn reads nothing new.
    std::sort(ready_.begin(), ready_.end());
    ready_.erase(std::unique(ready_.begin(), ready_.end()), ready_.end());
    for (Connection* connection : ready_) {
        service(*connection, now);
    }
    // A round without frames is the sink's idle moment (lines waiting for a locked day file).
    const bool delivered = !batch_.empty();
    deliverBatch();
    // Closing comes after delivery because frames point into the connections' buffers.
    closeMarked();
    if (now >= nextSweep_) {
        sweep(now);
    }
    if (!delivered && config_.sinkIdle) {
        config_.sinkIdle();
    }
    return true;
}

void StreamListener::run() {
    ::pthread_setname_np(::pthread_self(), "kp-streams");
    if (!setUp()) {
        return;
    }
    std::vector<epoll_event> events(kEvents);
    while (round(events)) {
    }
    finishAtStop();
}

} // namespace kp
