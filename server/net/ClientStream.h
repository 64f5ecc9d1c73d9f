#pragma once

#include "UniqueFd.h"
#include "daemon/StopSignal.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <netdb.h>
#include <openssl/ssl.h>
#include <string>
#include <string_view>

namespace kp {

// One TCP connection to a mail server, plain or secured by TLS (from the first byte or after
// STARTTLS). Every wait ends at a deadline. Owned and used by one SmtpDelivery on one thread.
// TLS writes go through write(2): the process must ignore SIGPIPE, as KestrelpointSrv does.
class SmtpStream {
public:
    using Clock = std::chrono::steady_clock;
    enum class ReadResult { Data, TimedOut, Closed, Failed };

    // Every wait also ends, failing, once `cancel` (when given) is raised.
    explicit SmtpStream(const StopSignal* cancel = nullptr);
    SmtpStream(const SmtpStream&) = delete;
    SmtpStream& operator=(const SmtpStream&) = delete;
    ~SmtpStream();

    // Resolves `host` and connects to the first of its addresses that accepts.
    [[nodiscard]] bool connect(const std::string& host, std::uint16_t port, Clock::time_point deadline);
    // True when bytes (or the end of the stream) can be read before the deadline.
    [[nodiscard]] bool waitReadable(Clock::time_point deadline);
    // Appends at least one byte to `into`, waiting until the deadline.
    ReadResult readSome(std::string& into, Clock::time_point deadline);
    // Writes all of `bytes`, waiting until the deadline for the peer to take them.
    [[nodiscard]] bool writeAll(std::string_view bytes, Clock::time_point deadline);
    // TLS 1.2 or newer over the open connection, with the default trust store (SSL_CERT_FILE
    // and SSL_CERT_DIR apply), SNI and verification of the certificate against `host`.
    [[nodiscard]] bool startTls(const std::string& host, Clock::time_point deadline);
    void close();

    [[nodiscard]] bool isOpen() const { return fd_.valid(); }
    [[nodiscard]] bool isTls() const { return ssl_ != nullptr; }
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
    bool fail(std::string why);
    std::string sslError(int result, const char* what);

    const StopSignal* cancel_;
    UniqueFd fd_;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    std::string error_;
};

} // namespace kp
