/*
 * Drives one RELP session to a forward target through librelp. connect() clears the counters and
 * the errors, runs preflight() with a ClientStream of its own to check reachability and TLS and to
 * learn the answering address, then builds the engine (once per object) and a fresh client, and
 * connects. send() hands records to librelp one at a time and counts them in sent_, from which
 * delivered() derives the acknowledged count. finish() or the destructor ends the session. Every
 * call into librelp runs inside a CallScope, so the engine's error callbacks reach this object's
 * libraryError_, which fail() folds into error_.
 */
#include "forward/RelpForwardConnection.h"

#include "daemon/StopSignal.h"
#include "forward/StreamForwardConnection.h"
#include "net/ClientStream.h"

#include <arpa/inet.h>
#include <chrono>
#include <sys/socket.h>

namespace kp {

namespace {

// librelp's error callbacks belong to the engine and one of them carries no user pointer: each
// call into librelp names the connection it runs for.
thread_local RelpForwardConnection* tCurrent = nullptr;

// Restores the previous pointer rather than null, so a scope nested inside another on the same
// thread gives the outer connection back when it ends.
class CallScope {
public:
    explicit CallScope(RelpForwardConnection* connection) : previous_(tCurrent) { tCurrent = connection; }
    CallScope(const CallScope&) = delete;
    CallScope& operator=(const CallScope&) = delete;
    ~CallScope() { tCurrent = previous_; }

private:
    RelpForwardConnection* previous_;
};

// The user pointer is ignored: the thread's current connection receives the message, and a
// callback outside any CallScope is dropped.
void onError(void* /*user*/, char* /*object*/, char* message, relpRetVal /*code*/) {
    if (tCurrent != nullptr) {
        tCurrent->noteLibraryError(message);
    }
}

void onGenericError(char* /*object*/, char* message, relpRetVal /*code*/) {
    if (tCurrent != nullptr) {
        tCurrent->noteLibraryError(message);
    }
}

// librelp calls its debug printer unconditionally and has none of its own.
void ignoreDebugOutput(char* /*format*/, ...) {}

// An in6_addr is large enough for either family's result; a literal address selects "certvalid" in
// setUpClient(), a name selects "name" with the host as permitted peer.
bool isAddress(const std::string& host) {
    in6_addr buffer{};
    return inet_pton(AF_INET, host.c_str(), &buffer) == 1 || inet_pton(AF_INET6, host.c_str(), &buffer) == 1;
}

// Null for codes without a text of their own, so fail() falls back to the numeric code.
const char* describe(relpRetVal rc) {
    switch (rc) {
    case RELP_RET_TIMED_OUT:
        return "timed out";
    case RELP_RET_SESSION_BROKEN:
        return "the session broke";
    case RELP_RET_IO_ERR:
        return "input/output error";
    case RELP_RET_ERR_TLS_SETUP:
        return "cannot set up TLS";
    case RELP_RET_ERR_TLS_HANDS:
        return "TLS handshake failed";
    case RELP_RET_ERR_TLS:
        return "TLS error";
    case RELP_RET_AUTH_ERR_NAME:
        return "the target's certificate is not for this name";
    case RELP_RET_AUTH_NO_CERT:
        return "the target showed no certificate";
    case RELP_RET_AUTH_CERT_INVL:
        return "the target's certificate is not trusted";
    case RELP_RET_RQD_FEAT_MISSING:
        return "the target does not take syslog commands";
    case RELP_RET_INVALID_PORT:
        return "invalid port";
    case RELP_RET_OUT_OF_MEMORY:
        return "out of memory";
    default:
        return nullptr;
    }
}

// Rounds up to whole seconds with a floor of one: 1500 ms gives 2, 1000 gives 1, and 0 or a
// negative value gives 1.
unsigned seconds(int timeoutMs) {
    return timeoutMs <= 0 ? 1u : static_cast<unsigned>((timeoutMs + 999) / 1000);
}

} // namespace

RelpForwardConnection::RelpForwardConnection(ForwardTarget target, const StopSignal& stop, int timeoutMs)
    : target_(std::move(target)), stop_(stop), timeoutMs_(timeoutMs) {}

// The scope keeps callbacks fired during teardown pointed at this object; the client goes before
// the engine it belongs to.
RelpForwardConnection::~RelpForwardConnection() {
    const CallScope scope(this);
    dropClient();
    if (engine_ != nullptr) {
        relpEngineDestruct(&engine_);
    }
}

// An empty or null text leaves the last useful message in place.
void RelpForwardConnection::noteLibraryError(const char* text) {
    if (text != nullptr && *text != '\0') {
        libraryError_ = text;
    }
}

// Always returns false, so callers can return its result. With key "h:2514", "cannot send" and
// RELP_RET_TIMED_OUT, error_ becomes "h:2514: cannot send: timed out", followed by any library
// text in parentheses.
bool RelpForwardConnection::fail(const std::string& what, relpRetVal rc) {
    broken_ = true;
    error_ = target_.key() + ": " + what;
    if (const char* text = describe(rc); text != nullptr) {
        error_ += std::string(": ") + text;
    } else if (rc != RELP_RET_OK) {
        error_ += ": librelp error " + std::to_string(rc);
    }
    if (!libraryError_.empty()) {
        error_ += " (" + libraryError_ + ")";
    }
    return false;
}

// With sent_ = 1500 this gives 476; with 900 it gives 0. After a finish() that succeeded, all 1500
// count.
std::uint64_t RelpForwardConnection::delivered() const {
    if (finished_) {
        return sent_;
    }
    return sent_ > static_cast<std::uint64_t>(kWindow) ? sent_ - kWindow : 0;
}

// A broken session is dropped without sending "close", and the error from the earlier failure is
// kept.
bool RelpForwardConnection::closeClient() {
    if (client_ == nullptr) {
        return false;
    }
    if (broken_) {
        dropClient();
        return false; // error() still says why
    }
    const CallScope scope(this);
    libraryError_.clear();
    // libraryError_ was cleared just before, so only messages raised during this destruction count
    // against it.
    const relpRetVal rc = relpEngineCltDestruct(engine_, &client_);
    client_ = nullptr;
    // The destructor's result is RELP_RET_OK even when "close" went unanswered: librelp reports
    // that only through the error callback. A session that broke earlier sends no "close" at all.
    if (rc != RELP_RET_OK || !libraryError_.empty() || broken_) {
        return fail("cannot close the session in order", rc);
    }
    return true;
}

// The engine outlives client rebuilds across connect() calls; a failure in any setting destroys
// it, so the next connect() builds it again.
bool RelpForwardConnection::setUpEngine() {
    if (engine_ != nullptr) {
        return true;
    }
    relpRetVal rc = relpEngineConstruct(&engine_);
    if (rc != RELP_RET_OK) {
        engine_ = nullptr;
        return fail("cannot set up RELP", rc);
    }
    // librelp keeps the address of abandon_, which is one reason this object is not copyable.
    relpEngineSetShutdownImmdtPtr(engine_, &abandon_);
    if ((rc = relpEngineSetDbgprint(engine_, ignoreDebugOutput)) != RELP_RET_OK ||
        // The same TLS library as preflight(): one trust store format, the same errors.
        (rc = relpEngineSetTLSLib(engine_, RELP_USE_OPENSSL)) != RELP_RET_OK ||
        (rc = relpEngineSetOnErr(engine_, onError)) != RELP_RET_OK ||
        (rc = relpEngineSetOnGenericErr(engine_, onGenericError)) != RELP_RET_OK ||
        (rc = relpEngineSetOnAuthErr(engine_, onError)) != RELP_RET_OK ||
        (rc = relpEngineSetEnableCmd(engine_, reinterpret_cast<unsigned char*>(const_cast<char*>("syslog")),
                                     eRelpCmdState_Required)) != RELP_RET_OK) {
        relpEngineDestruct(&engine_);
        engine_ = nullptr;
        return fail("cannot set up RELP", rc);
    }
    return true;
}

// Without a CA file the session is plain TCP. With one, a certificate is sent only when
// certificateFile is set, and the key then comes from keyFile or, when that is empty, from the
// certificate file itself.
bool RelpForwardConnection::setUpClient() {
    relpRetVal rc = relpEngineCltConstruct(engine_, &client_);
    if (rc != RELP_RET_OK) {
        client_ = nullptr;
        return fail("cannot set up RELP", rc);
    }
    if ((rc = relpCltSetTimeout(client_, seconds(timeoutMs_))) != RELP_RET_OK ||
        (rc = relpCltSetConnTimeout(client_, static_cast<int>(seconds(timeoutMs_)))) != RELP_RET_OK ||
        (rc = relpCltSetWindowSize(client_, kWindow)) != RELP_RET_OK) {
        dropClient();
        return fail("cannot set up RELP", rc);
    }
    if (target_.caFile.empty()) {
        return true;
    }
    // librelp takes char* but copies: the strings stay ours.
    const bool address = isAddress(target_.host);
    const std::string& key = target_.keyFile.empty() ? target_.certificateFile : target_.keyFile;
    if ((rc = relpCltEnableTLS(client_)) != RELP_RET_OK ||
        (rc = relpCltSetCACert(client_, const_cast<char*>(target_.caFile.c_str()))) != RELP_RET_OK ||
        (!target_.certificateFile.empty() &&
         ((rc = relpCltSetOwnCert(client_, const_cast<char*>(target_.certificateFile.c_str()))) !=
              RELP_RET_OK ||
          (rc = relpCltSetPrivKey(client_, const_cast<char*>(key.c_str()))) != RELP_RET_OK)) ||
        (rc = relpCltSetAuthMode(client_, const_cast<char*>(address ? "certvalid" : "name"))) !=
            RELP_RET_OK ||
        (!address &&
         (rc = relpCltAddPermittedPeer(client_, const_cast<char*>(target_.host.c_str()))) != RELP_RET_OK)) {
        dropClient();
        return fail("cannot set up TLS", rc);
    }
    return true;
}

// Every counter and error is reset first, so delivered() and error() describe only this session.
bool RelpForwardConnection::connect() {
    const CallScope scope(this);
    dropClient();
    sent_ = 0;
    finished_ = false;
    broken_ = false;
    error_.clear();
    libraryError_.clear();
    if (!preflight()) {
        broken_ = true;
        return false;
    }
    if (!setUpEngine() || !setUpClient()) {
        return false;
    }
    const std::string port = std::to_string(target_.port);
    // librelp tries only the first address of a name: it gets the one that answered.
    const std::string& host = address_.empty() ? target_.host : address_;
    const relpRetVal rc =
        relpCltConnect(client_, AF_UNSPEC, reinterpret_cast<unsigned char*>(const_cast<char*>(port.c_str())),
                       reinterpret_cast<unsigned char*>(const_cast<char*>(host.c_str())));
    if (rc != RELP_RET_OK) {
        dropClient();
        return fail("cannot connect", rc);
    }
    return true;
}

// abandon_ goes back to 0 right away, so a later closeClient() still waits for the answer to
// "close".
void RelpForwardConnection::dropClient() {
    if (client_ != nullptr) {
        // librelp's shutdown flag makes the destructor skip its wait for the answer to "close".
        abandon_ = 1;
        relpEngineCltDestruct(engine_, &client_);
        abandon_ = 0;
        client_ = nullptr;
    }
}

// One deadline covers both the TCP connect and the handshake. address_ changes only on success,
// and the probe is closed before librelp opens its own connection.
bool RelpForwardConnection::preflight() {
    ClientStream probe(&stop_);
    const auto deadline = ClientStream::Clock::now() + std::chrono::milliseconds(timeoutMs_);
    if (!probe.connect(target_.host, target_.port, deadline)) {
        error_ = target_.key() + ": cannot connect: " + probe.error();
        return false;
    }
    if (!target_.caFile.empty()) {
        const auto handshake = ClientStream::Clock::now();
        if (!probe.startTls(target_.host, deadline,
                            {target_.caFile, target_.certificateFile, target_.keyFile}) ||
            !probe.awaitTlsRefusal(refusalDeadline(handshake, deadline))) {
            error_ = target_.key() + ": " + probe.error();
            return false;
        }
    }
    address_ = probe.peerAddress();
    probe.close();
    return true;
}

// Stops at the first failure; sent_ has counted only the records librelp accepted, so delivered()
// stays a valid point to resend from.
bool RelpForwardConnection::send(const std::vector<std::string>& records) {
    if (client_ == nullptr) {
        return fail("not connected", RELP_RET_OK);
    }
    const CallScope scope(this);
    // No relpCltHintBurstBegin(): it corks the socket, and a wait for the window inside the burst
    // then holds the unsent frames for the cork's 200 ms (600 records a second at a window of 128).
    for (const std::string& record : records) {
        // Checked before each record, since librelp's own waits cannot see the stop signal.
        if (stop_.stopped()) {
            return fail("the server is stopping", RELP_RET_OK);
        }
        const relpRetVal rc = relpCltSendSyslog(
            client_, reinterpret_cast<unsigned char*>(const_cast<char*>(record.data())), record.size());
        if (rc != RELP_RET_OK) {
            return fail("cannot send", rc);
        }
        ++sent_;
    }
    return true;
}

// finished_ stays false after a failed close, so delivered() keeps the window bound.
bool RelpForwardConnection::finish() {
    finished_ = closeClient();
    return finished_;
}

} // namespace kp
