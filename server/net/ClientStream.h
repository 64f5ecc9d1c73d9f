#pragma once

#include "UniqueFd.h"
#include "daemon/StopSignal.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <netdb.h>
#include <openssl/ssl.h>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// One TCP connection to a server (a mail server, a forwarding target), plain or secured by TLS
// (from the first byte or after STARTTLS). Every wait ends at a deadline. Owned and used by one
// SmtpDelivery or one StreamForwardConnection on one thread.
// TLS writes go through write(2): the process must ignore SIGPIPE, as KestrelpointSrv does.
class ClientStream {
public:
    using Clock = std::chrono::steady_clock;
    enum class ReadResult { Data, TimedOut, Closed, Failed };
    // What the client trusts and shows in a TLS handshake; empty fields take the defaults.
    struct TlsFiles {
        std::string caFile;          // PEM; empty: the default trust store
        std::string certificateFile; // PEM: a client certificate (and its chain), with keyFile
        std::string keyFile;
    };

    // Every wait also ends, failing, once `cancel` (when given) is raised.
    explicit ClientStream(const StopSignal* cancel = nullptr);
    ClientStream(const ClientStream&) = delete;
    ClientStream& operator=(const ClientStream&) = delete;
    ~ClientStream();

    // Resolves `host` and connects to the first of its addresses that accepts.
    [[nodiscard]] bool connect(const std::string& host, std::uint16_t port, Clock::time_point deadline);
    // True when bytes (or the end of the stream) can be read before the deadline.
    [[nodiscard]] bool waitReadable(Clock::time_point deadline);
    // Appends at least one byte to `into`, waiting until the deadline.
    ReadResult readSome(std::string& into, Clock::time_point deadline);
    // Writes all of `bytes`, waiting until the deadline for the peer to take them.
    [[nodiscard]] bool writeAll(std::string_view bytes, Clock::time_point deadline);
    // TLS 1.2 or newer over the open connection, with SNI and verification of the certificate
    // against `host` (as an address when it is one). The trust is files.caFile, else the default
    // store (SSL_CERT_FILE and SSL_CERT_DIR apply).
    [[nodiscard]] bool startTls(const std::string& host, Clock::time_point deadline,
                                const TlsFiles& files = {});
    // TLS 1.3 lets a server refuse the client's certificate (or its lack of one) only after the
    // handshake, with an alert that the first read sees. Reads until `deadline` for such a refusal,
    // discarding anything else: for a protocol where the server says nothing first. True when no
    // refusal came (or the connection is not TLS 1.3).
    [[nodiscard]] bool awaitTlsRefusal(Clock::time_point deadline);
    // The numeric address connected to ("127.0.0.1", "::1"); empty when not connected.
    [[nodiscard]] std::string peerAddress() const;
    // True when the peer has ended its side or reset the connection, without reading anything.
    [[nodiscard]] bool peerClosed() const;
    void close();

    [[nodiscard]] bool isOpen() const { return fd_.valid(); }
    [[nodiscard]] bool isTls() const { return ssl_ != nullptr; }
    // Bytes handed to the kernel (or to TLS, which wrote them whole) since connect().
    [[nodiscard]] std::uint64_t bytesWritten() const { return written_; }
    // Bytes of the connection the peer's TCP has not acknowledged yet (SIOCOUTQ); none when not
    // connected or when the kernel does not say. Over TLS these are bytes of TLS records, never
    // fewer than the plain bytes they carry.
    [[nodiscard]] std::optional<std::uint64_t> unacknowledgedBytes() const;
    // Why the last failed operation failed.
    [[nodiscard]] const std::string& error() const { return error_; }

private:
    struct SslCtxDeleter {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    struct SslDeleter {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    bool connectTo(const addrinfo& address, Clock::time_point deadline);
    bool waitFor(short events, Clock::time_point deadline);
    // A client context: TLS 1.2 or newer, the trust, the client certificate. False with error_ set.
    bool setUpContext(const TlsFiles& files);
    bool fail(std::string why);
    std::string sslError(int result, const char* what);

    const StopSignal* cancel_;
    UniqueFd fd_;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    std::string error_;
    std::uint64_t written_ = 0;
};

} // namespace kp
