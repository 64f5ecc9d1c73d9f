#pragma once

#include "UniqueFd.h"

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <openssl/ssl.h>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace kp::test {

// An SMTP server for one session on 127.0.0.1 that follows a script: for each step it reads
// exactly the bytes the client is expected to send, then writes its reply. All the client sent
// is kept, so a test compares the whole dialogue at once. Runs on its own thread; every wait for
// the client ends after a few seconds (or the given idle limit), so a client that goes astray
// cannot hang a test.
class ScriptedSmtpPeer {
public:
    struct Step {
        std::string expect;             // what the client must send first ("" for the greeting)
        std::vector<std::string> reply; // written in pieces with a pause between them
        bool startTls = false;          // after the reply, the session goes on over TLS
        // Take whatever the client sends up to the end of mail data ("\r\n.\r\n") and leave
        // the comparison with `expect` to the test (for messages with a Date line of now).
        bool untilEndOfData = false;
    };
    struct Tls {
        std::string certFile;
        std::string keyFile;
        bool implicit = false; // TLS from the first byte, before the greeting
    };

    explicit ScriptedSmtpPeer(std::vector<Step> script, std::optional<Tls> tls = std::nullopt,
                              std::chrono::seconds idleLimit = std::chrono::seconds(5));
    ScriptedSmtpPeer(const ScriptedSmtpPeer&) = delete;
    ScriptedSmtpPeer& operator=(const ScriptedSmtpPeer&) = delete;
    ~ScriptedSmtpPeer();

    // `text` with each Date line of the mail format ("Date: 5 Mar 2024 7:8:9") shown as
    // "Date: *", for comparing messages composed now.
    static std::string maskDateLines(const std::string& text);

    std::uint16_t port() const { return port_; }
    // What the script expects the client to send, in order.
    std::string expected() const;
    // Waits for the end of the session (the client closed, or it strayed from the script) and
    // returns all the client sent, decrypted.
    std::string received();

private:
    struct SslCtxDeleter {
        void operator()(SSL_CTX* ctx) const { SSL_CTX_free(ctx); }
    };
    struct SslDeleter {
        void operator()(SSL* ssl) const { SSL_free(ssl); }
    };

    void run();
    bool startTls();
    bool readExactly(std::size_t count);
    bool readUntilEndOfData();
    void readToEnd();
    bool write(const std::string& bytes);

    std::vector<Step> script_;
    std::optional<Tls> tls_;
    std::chrono::seconds idleLimit_;
    UniqueFd listener_;
    UniqueFd session_;
    std::unique_ptr<SSL_CTX, SslCtxDeleter> ctx_;
    std::unique_ptr<SSL, SslDeleter> ssl_;
    std::uint16_t port_ = 0;
    std::string received_;
    std::thread thread_;
};

} // namespace kp::test
