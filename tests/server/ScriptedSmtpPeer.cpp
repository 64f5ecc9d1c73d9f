/*
 * Runs a one-connection SMTP server on a loopback port chosen by the kernel, on a thread that the
 * constructor starts. run waits up to kWaitSeconds for a client and then walks the script. Each
 * step reads the client's bytes into received_, either exactly the expected bytes or up to the end
 * of mail data, checks them and writes the reply pieces, and may switch to TLS. On a mismatch or a
 * failure, run keeps reading until the client stops and then closes. received() and the destructor
 * join the thread, so received_ is read only after run has finished.
 */
#include "ScriptedSmtpPeer.h"

#include <arpa/inet.h>
#include <chrono>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <stdexcept>
#include <sys/socket.h>

namespace kp::test {

namespace {
// How long run waits for a client to connect before it ends with nothing received.
constexpr int kWaitSeconds = 5;
// Pause between reply pieces, so the client must cope with one reply arriving over several reads.
constexpr auto kPieceGap = std::chrono::milliseconds(100);
} // namespace

ScriptedSmtpPeer::ScriptedSmtpPeer(std::vector<Step> script, std::optional<Tls> tls,
                                   std::chrono::seconds idleLimit)
    : script_(std::move(script)), tls_(std::move(tls)), idleLimit_(idleLimit) {
    listener_ = UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (!listener_ || ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_.get(), 4) != 0 ||
        ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("the scripted SMTP peer cannot listen on 127.0.0.1");
    }
    // The port in address was left zero, so bind took a free port and getsockname wrote it back
    // here in network byte order.
    port_ = ntohs(address.sin_port);
    if (tls_) {
        // The context is built before the thread starts, so implicit TLS and a later STARTTLS step
        // both use the same certificate and key.
        ctx_.reset(SSL_CTX_new(TLS_server_method()));
        if (!ctx_ || SSL_CTX_use_certificate_chain_file(ctx_.get(), tls_->certFile.c_str()) != 1 ||
            SSL_CTX_use_PrivateKey_file(ctx_.get(), tls_->keyFile.c_str(), SSL_FILETYPE_PEM) != 1) {
            throw std::runtime_error("the scripted SMTP peer cannot load its certificate");
        }
    }
    // The thread starts last, so run sees every member already set; if the constructor throws
    // earlier, no thread exists and the destructor has nothing to join.
    thread_ = std::thread([this] { run(); });
}

ScriptedSmtpPeer::~ScriptedSmtpPeer() {
    // Blocks until run returns; the connect wait and the socket timeouts bound this, so run never
    // outlives the members it uses.
    if (thread_.joinable()) {
        thread_.join();
    }
}

std::string ScriptedSmtpPeer::maskDateLines(const std::string& text) {
    // Day, hour, minute and second match without zero padding, the month as an English
    // abbreviation and the year as four digits; the trailing CRLF is required, so a Date line
    // inside a longer line is left alone.
    static const std::regex kDateLine(
        "Date: [1-9][0-9]? (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) [0-9]{4} "
        "(1?[0-9]|2[0-3]):[1-5]?[0-9]:[1-5]?[0-9]\r\n");
    return std::regex_replace(text, kDateLine, "Date: *\r\n");
}

std::string ScriptedSmtpPeer::expected() const {
    std::string all;
    // The concatenation in script order equals received() when the client followed every step
    // exactly.
    for (const auto& step : script_) {
        all += step.expect;
    }
    return all;
}

std::string ScriptedSmtpPeer::received() {
    // Joining first orders the read after run's last append; a second call finds the thread no
    // longer joinable and just returns the same text.
    if (thread_.joinable()) {
        thread_.join();
    }
    return received_;
}

void ScriptedSmtpPeer::run() {
    pollfd p{listener_.get(), POLLIN, 0};
    if (::poll(&p, 1, kWaitSeconds * 1000) != 1) {
        return;
    }
    session_ = UniqueFd(::accept4(listener_.get(), nullptr, nullptr, SOCK_CLOEXEC));
    if (!session_) {
        return;
    }
    // Both timeouts make a stalled client fail a blocking read or write after idleLimit_, which
    // ends the session; SSL_read and SSL_write go through this same socket.
    timeval wait{static_cast<time_t>(idleLimit_.count()), 0};
    ::setsockopt(session_.get(), SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    ::setsockopt(session_.get(), SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    // With implicit TLS the handshake comes before the greeting step; a failed handshake has
    // already closed the session, so readToEnd returns at once.
    if (tls_ && tls_->implicit && !startTls()) {
        readToEnd();
        return;
    }
    for (const auto& step : script_) {
        // This step's bytes start at before; an empty expect, as for the greeting, reads nothing
        // and compares an empty tail, so it always passes.
        const std::size_t before = received_.size();
        const bool followed = step.untilEndOfData
                                  ? readUntilEndOfData()
                                  : readExactly(step.expect.size()) &&
                                        received_.compare(before, std::string::npos, step.expect) == 0;
        if (!followed) {
            readToEnd(); // keep what strayed for the test's diff
            return;
        }
        for (std::size_t i = 0; i < step.reply.size(); ++i) {
            if (i > 0) {
                std::this_thread::sleep_for(kPieceGap);
            }
            if (!write(step.reply[i])) {
                return;
            }
        }
        // The switch happens only after the reply was written in clear, for a client that starts
        // its handshake once it has read that reply.
        if (step.startTls && !startTls()) {
            readToEnd();
            return;
        }
    }
    // After the last step, bytes the client still sends are kept in received_ until it closes or
    // goes idle.
    readToEnd();
}

bool ScriptedSmtpPeer::startTls() {
    // Each call makes a new SSL object on the same socket from ctx_; the handshake blocks, bounded
    // by the socket timeouts.
    ssl_.reset(SSL_new(ctx_.get()));
    SSL_set_fd(ssl_.get(), session_.get());
    if (SSL_accept(ssl_.get()) != 1) {
        ssl_.reset();
        session_.reset(); // a failed handshake leaves nothing to speak over
        return false;
    }
    return true;
}

bool ScriptedSmtpPeer::readExactly(std::size_t count) {
    char buffer[4096];
    while (count > 0) {
        const std::size_t want = std::min(count, sizeof buffer);
        // Returns false on close, error or timeout, keeping whatever bytes had already been
        // appended.
        const long n = ssl_ ? SSL_read(ssl_.get(), buffer, static_cast<int>(want))
                            : static_cast<long>(::recv(session_.get(), buffer, want, 0));
        if (n <= 0) {
            return false;
        }
        received_.append(buffer, static_cast<std::size_t>(n));
        count -= static_cast<std::size_t>(n);
    }
    return true;
}

bool ScriptedSmtpPeer::readUntilEndOfData() {
    while (!received_.ends_with("\r\n.\r\n")) {
        // Reading single bytes stops right at the terminator, so the next command stays unread for
        // the next step.
        if (!readExactly(1)) {
            return false;
        }
    }
    return true;
}

void ScriptedSmtpPeer::readToEnd() {
    if (!session_) {
        return;
    }
    // Ends only when a read fails, that is, the client closed or stayed idle past idleLimit_.
    while (readExactly(1)) {
    }
    ssl_.reset();
    session_.reset();
}

bool ScriptedSmtpPeer::write(const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        // Loops because one call may take fewer bytes than offered; MSG_NOSIGNAL makes a closed
        // client show up as a failed send instead of a SIGPIPE.
        const long n = ssl_
                           ? SSL_write(ssl_.get(), bytes.data() + done, static_cast<int>(bytes.size() - done))
                           : static_cast<long>(::send(session_.get(), bytes.data() + done,
                                                      bytes.size() - done, MSG_NOSIGNAL));
        if (n <= 0) {
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace kp::test
