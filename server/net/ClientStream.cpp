/*
 * A client connection over TCP, optionally upgraded to TLS, in which each blocking step ends at a
 * steady-clock deadline or at an optional stop signal. The socket is non-blocking: connecting,
 * reading, writing and the handshake retry their call and wait in waitFor, which polls the socket
 * together with the stop signal's descriptor. A failure stores its message in error_ and returns
 * false or Failed, and most fatal ones also close the stream. The calls go in this order:
 * connect(), then optionally startTls() and awaitTlsRefusal(), then readSome() and writeAll().
 */
#include "net/ClientStream.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <cstring>
#include <linux/sockios.h>
#include <netdb.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace kp {

namespace {

struct AddrInfoDeleter {
    void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Size of the stack buffer in readSome, so one call appends at most this many bytes.
constexpr std::size_t kReadChunk = 10240;

// The buffer has the IPv6 size so that it fits either family. The answer decides whether startTls
// checks an address or a host name.
bool isIpLiteral(const std::string& host) {
    in6_addr buffer{};
    return inet_pton(AF_INET, host.c_str(), &buffer) == 1 || inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

// What OpenSSL queued about a failed set-up step, after `what`.
std::string setupError(std::string what) {
    // Only the first queued error is quoted. Clearing the queue keeps its remaining entries out of
    // later messages.
    if (unsigned long code = ERR_get_error(); code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        what += ": ";
        what += text;
    }
    ERR_clear_error();
    return what;
}

} // namespace

ClientStream::ClientStream(const StopSignal* cancel) : cancel_(cancel) {}

ClientStream::~ClientStream() {
    close();
}

bool ClientStream::fail(std::string why) {
    error_ = std::move(why);
    return false;
}

bool ClientStream::waitFor(short events, Clock::time_point deadline) {
    for (;;) {
        // Rounding up means 0.4 ms left still polls for 1 ms instead of spinning with 0.
        // Recomputing on every pass makes a retry after EINTR wait only for the time that is left.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        // Without a cancel signal the second entry is ignored (negative descriptor).
        pollfd p[2] = {{fd_.get(), events, 0}, {cancel_ != nullptr ? cancel_->fd() : -1, POLLIN, 0}};
        // A deadline already past gives 0, so poll returns at once. A distant one is capped at
        // INT_MAX.
        const int ready = ::poll(p, 2, static_cast<int>(std::clamp<long long>(left, 0, INT_MAX)));
        // The stop is checked before readiness, so it wins even when the socket is ready at the
        // same moment.
        if (ready > 0 && p[1].revents != 0) {
            return fail("the server is stopping");
        }
        if (ready > 0) {
            return true; // also on POLLERR/POLLHUP: the next call on the socket tells what happened
        }
        if (ready < 0 && errno != EINTR) {
            return fail(std::string("poll failed: ") + std::strerror(errno));
        }
        // A zero result while time remains, from millisecond rounding, simply polls again.
        if (ready == 0 && left <= 0) {
            return fail("timed out");
        }
    }
}

// A non-blocking connect normally returns EINPROGRESS. Writability then marks the end of the
// attempt, and SO_ERROR gives its result.
bool ClientStream::connectTo(const addrinfo& address, Clock::time_point deadline) {
    UniqueFd fd(
        ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol));
    if (!fd) {
        return fail(std::strerror(errno));
    }
    if (::connect(fd.get(), address.ai_addr, address.ai_addrlen) != 0) {
        if (errno != EINPROGRESS) {
            return fail(std::strerror(errno));
        }
        // fd_ is set before the wait because waitFor polls fd_.
        fd_ = std::move(fd);
        if (!waitFor(POLLOUT, deadline)) {
            fd_.reset();
            return false;
        }
        int err = 0;
        socklen_t len = sizeof err;
        // If the option cannot be read, that call's errno is reported as the connect failure.
        if (::getsockopt(fd_.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0) {
            err = errno;
        }
        if (err != 0) {
            fd_.reset();
            return fail(std::strerror(err));
        }
        return true;
    }
    fd_ = std::move(fd);
    return true;
}

// Resets written_ and tries each resolved address in turn. All attempts share one deadline, so a
// slow first address can leave no time for the rest. On failure, error_ holds the reason from the
// last attempt.
bool ClientStream::connect(const std::string& host, std::uint16_t port, Clock::time_point deadline) {
    close();
    written_ = 0;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &found); rc != 0) {
        return fail(std::string("cannot resolve the name: ") + ::gai_strerror(rc));
    }
    std::unique_ptr<addrinfo, AddrInfoDeleter> list(found);
    for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
        if (connectTo(*a, deadline)) {
            return true;
        }
        if (Clock::now() >= deadline) {
            break;
        }
    }
    return false;
}

// Bytes that OpenSSL has already decrypted and buffered do not make the socket readable, so they
// are checked before polling.
bool ClientStream::waitReadable(Clock::time_point deadline) {
    if (!fd_) {
        return fail("not connected");
    }
    if (ssl_ && SSL_pending(ssl_.get()) > 0) {
        return true;
    }
    return waitFor(POLLIN, deadline);
}

// The message takes OpenSSL's queued reason first, then errno for a system-call failure, then a
// plain close. Callers zero errno before the call, so a nonzero value comes from it.
std::string ClientStream::sslError(int result, const char* what) {
    const int kind = SSL_get_error(ssl_.get(), result);
    std::string why = what;
    if (unsigned long code = ERR_get_error(); code != 0) {
        char text[256];
        ERR_error_string_n(code, text, sizeof text);
        why += ": ";
        why += text;
    } else if (kind == SSL_ERROR_SYSCALL && errno != 0) {
        why += ": ";
        why += std::strerror(errno);
    } else if (kind == SSL_ERROR_SYSCALL || kind == SSL_ERROR_ZERO_RETURN) {
        why += ": the server closed the connection";
    }
    ERR_clear_error();
    return why;
}

// TimedOut, including a wait ended by the stop signal, leaves the connection open for another try.
// Closed and Failed close it.
ClientStream::ReadResult ClientStream::readSome(std::string& into, Clock::time_point deadline) {
    if (!fd_) {
        fail("not connected");
        return ReadResult::Failed;
    }
    char buffer[kReadChunk];
    for (;;) {
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            const int n = SSL_read(ssl_.get(), buffer, sizeof buffer);
            if (n > 0) {
                into.append(buffer, static_cast<std::size_t>(n));
                return ReadResult::Data;
            }
            const int kind = SSL_get_error(ssl_.get(), n);
            // A TLS read can need the socket to be writable, so the wait follows what OpenSSL asks
            // for.
            if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                    return ReadResult::TimedOut;
                }
                continue;
            }
            if (kind == SSL_ERROR_ZERO_RETURN) {
                fail("the server closed the connection");
                close();
                return ReadResult::Closed;
            }
            fail(sslError(n, "TLS read failed"));
            close();
            return ReadResult::Failed;
        }
        const ssize_t n = ::recv(fd_.get(), buffer, sizeof buffer, 0);
        if (n > 0) {
            into.append(buffer, static_cast<std::size_t>(n));
            return ReadResult::Data;
        }
        if (n == 0) {
            fail("the server closed the connection");
            close();
            return ReadResult::Closed;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLIN, deadline)) {
                return ReadResult::TimedOut;
            }
            continue;
        }
        fail(std::string("read failed: ") + std::strerror(errno));
        close();
        return ReadResult::Failed;
    }
}

// Returns only when every byte has gone out. written_ grows by each accepted piece, so after a
// failure it shows how much was handed over.
bool ClientStream::writeAll(std::string_view bytes, Clock::time_point deadline) {
    if (!fd_) {
        return fail("not connected");
    }
    while (!bytes.empty()) {
        if (ssl_) {
            ERR_clear_error();
            errno = 0;
            // SSL_write takes an int length, so a larger view goes out in pieces of at most
            // INT_MAX bytes.
            const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size(), INT_MAX));
            const int n = SSL_write(ssl_.get(), bytes.data(), chunk);
            if (n > 0) {
                bytes.remove_prefix(static_cast<std::size_t>(n));
                written_ += static_cast<std::uint64_t>(n);
                continue;
            }
            const int kind = SSL_get_error(ssl_.get(), n);
            if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
                if (!waitFor(kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                    close();
                    return false;
                }
                continue;
            }
            const std::string why = sslError(n, "TLS write failed");
            close();
            return fail(why);
        }
        // MSG_NOSIGNAL makes a write to a closed peer fail with EPIPE instead of raising SIGPIPE.
        const ssize_t n = ::send(fd_.get(), bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n >= 0) {
            bytes.remove_prefix(static_cast<std::size_t>(n));
            written_ += static_cast<std::uint64_t>(n);
            continue;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (!waitFor(POLLOUT, deadline)) {
                close(); // part of a command may have gone out: the session cannot go on
                return false;
            }
            continue;
        }
        const std::string why = std::string("write failed: ") + std::strerror(errno);
        close();
        return fail(why);
    }
    return true;
}

// Requires TLS 1.2 or later. Trust comes from the given CA file, or from the default paths when
// none is given. The key file falls back to the certificate file, for a PEM that holds both.
bool ClientStream::setUpContext(const TlsFiles& files) {
    ERR_clear_error();
    ctx_.reset(SSL_CTX_new(TLS_client_method()));
    if (!ctx_ || SSL_CTX_set_min_proto_version(ctx_.get(), TLS1_2_VERSION) != 1) {
        return fail(setupError("cannot set up TLS"));
    }
    if (!files.caFile.empty()) {
        if (SSL_CTX_load_verify_locations(ctx_.get(), files.caFile.c_str(), nullptr) != 1) {
            return fail(setupError("cannot read the CA file " + files.caFile));
        }
    } else {
        // A missing trust store only means that no certificate will verify; the handshake says so.
        (void)SSL_CTX_set_default_verify_paths(ctx_.get());
    }
    if (!files.certificateFile.empty()) {
        const std::string key = files.keyFile.empty() ? files.certificateFile : files.keyFile;
        if (SSL_CTX_use_certificate_chain_file(ctx_.get(), files.certificateFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_.get(), key.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_check_private_key(ctx_.get()) != 1) {
            return fail(
                setupError("cannot use the client certificate " + files.certificateFile + " and key " + key));
        }
    }
    SSL_CTX_set_verify(ctx_.get(), SSL_VERIFY_PEER, nullptr);
    // With this option an end of stream without close_notify reads as SSL_ERROR_ZERO_RETURN, so
    // readSome reports Closed rather than Failed.
    SSL_CTX_set_options(ctx_.get(), SSL_OP_IGNORE_UNEXPECTED_EOF);
    // Partial writes let writeAll advance by what each SSL_write took. Retries may come from a
    // view whose pointer has moved.
    SSL_CTX_set_mode(ctx_.get(), SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    return true;
}

bool ClientStream::startTls(const std::string& host, Clock::time_point deadline, const TlsFiles& files) {
    if (!fd_) {
        return fail("not connected");
    }
    if (!setUpContext(files)) {
        const std::string why = error_;
        close();
        return fail(why);
    }
    ssl_.reset(SSL_new(ctx_.get()));
    if (!ssl_ || SSL_set_fd(ssl_.get(), fd_.get()) != 1) {
        close();
        return fail("cannot set up TLS");
    }
    // An address literal is checked against the certificate's IP entries and sent without SNI. A
    // name is sent as SNI and matched against the certificate's names.
    bool named = false;
    if (isIpLiteral(host)) {
        named = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_.get()), host.c_str()) == 1;
    } else {
        named = SSL_set_tlsext_host_name(ssl_.get(), host.c_str()) == 1 &&
                SSL_set1_host(ssl_.get(), host.c_str()) == 1;
    }
    if (!named) {
        close();
        return fail("cannot verify a certificate for the name \"" + host + "\"");
    }
    for (;;) {
        ERR_clear_error();
        errno = 0;
        const int rc = SSL_connect(ssl_.get());
        if (rc == 1) {
            return true;
        }
        const int kind = SSL_get_error(ssl_.get(), rc);
        if (kind == SSL_ERROR_WANT_READ || kind == SSL_ERROR_WANT_WRITE) {
            if (!waitFor(kind == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) {
                // "timed out", or why else the wait ended (the stop, a failed poll).
                const std::string why = error_ == "timed out" ? "TLS handshake timed out" : error_;
                close();
                return fail(why);
            }
            continue;
        }
        std::string why;
        // The verify result is checked first, so an untrusted certificate is reported as such
        // rather than as a generic handshake failure.
        if (const long verify = SSL_get_verify_result(ssl_.get()); verify != X509_V_OK) {
            why = std::string("the server's certificate is not trusted: ") +
                  X509_verify_cert_error_string(verify);
            ERR_clear_error();
        } else {
            why = sslError(rc, "TLS handshake failed");
        }
        close();
        return fail(why);
    }
}

// Under TLS 1.3 the client finishes its handshake before the server has judged the client
// certificate, so a refusal only shows on later reads. Reading until the deadline with no close or
// alert counts as accepted, and any data received meanwhile is dropped. Under TLS 1.2 it returns
// true at once.
bool ClientStream::awaitTlsRefusal(Clock::time_point deadline) {
    if (!ssl_ || SSL_version(ssl_.get()) < TLS1_3_VERSION) {
        return true;
    }
    std::string discarded;
    for (;;) {
        discarded.clear();
        switch (readSome(discarded, deadline)) {
        case ReadResult::Data:
            continue;
        case ReadResult::TimedOut:
            // readSome also reports TimedOut when the stop signal ended the wait, so the signal
            // tells that case apart from a quiet server.
            if (cancel_ != nullptr && cancel_->stopped()) {
                close();
                return false; // error_ says so
            }
            error_.clear();
            return true;
        case ReadResult::Closed:
            return fail(
                "the server closed the connection after the TLS handshake (a refused or missing client "
                "certificate?)");
        case ReadResult::Failed:
            return fail("the server refused the connection after the TLS handshake: " + error_);
        }
    }
}

// Gives the peer's numeric address, or an empty string when unconnected or when a lookup fails.
std::string ClientStream::peerAddress() const {
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    char text[NI_MAXHOST];
    if (!fd_ || ::getpeername(fd_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
        ::getnameinfo(reinterpret_cast<const sockaddr*>(&address), length, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) != 0) {
        return {};
    }
    return text;
}

// On Linux, SIOCOUTQ gives the bytes still in the send queue, those the peer has not acknowledged.
// It is nullopt when unconnected or when the ioctl fails.
std::optional<std::uint64_t> ClientStream::unacknowledgedBytes() const {
    int queued = 0;
    if (!fd_ || ::ioctl(fd_.get(), SIOCOUTQ, &queued) != 0 || queued < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(queued);
}

// A zero-timeout poll, so this never blocks. POLLRDHUP reports that the peer has shut down its
// sending side.
bool ClientStream::peerClosed() const {
    pollfd p{fd_.get(), POLLRDHUP, 0};
    return fd_ && ::poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR)) != 0;
}

// close_notify is sent only after a finished handshake. The SSL object goes before the context and
// the socket it uses.
void ClientStream::close() {
    if (ssl_ && SSL_is_init_finished(ssl_.get())) {
        ERR_clear_error();
        (void)SSL_shutdown(ssl_.get()); // one close_notify, without waiting for the peer's
        ERR_clear_error();
    }
    ssl_.reset();
    ctx_.reset();
    fd_.reset();
}

} // namespace kp
