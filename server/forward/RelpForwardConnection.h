#pragma once

#include "forward/ForwardConnection.h"

// librelp's header declares C functions without saying so.
extern "C" {
#include <librelp.h>
}

namespace kp {

// A target over RELP with librelp: one engine and one client per connection, TLS (OpenSSL, inside
// librelp) when the target has a CA file. The target's certificate must be signed by that CA and
// carry the target's name or address: checked by our own handshake before librelp's (preflight()),
// then by librelp ("name" mode against the host name; "certvalid" for an address, since librelp
// compares names only). A target that stalls only after our handshake can still hold librelp's
// until the connection dies.
//
// What librelp gives and what this relies on: relpCltSendSyslog() returns once the command is
// queued, but blocks while `kWindow` commands are unacknowledged; the target answers in order. So
// after N records sent, at least N - kWindow are acknowledged, which is what delivered() reports.
// librelp says nothing of a single acknowledgement. Checked against rsyslogd killed (SIGKILL) in
// the middle of a stream, writing before it acknowledges: it had written at least delivered()
// records each time, often exactly delivered() + 1, so the bound is tight and holds.
// Destroying the client sends "close", which the target answers only after every earlier command:
// when that succeeds, every record is delivered. (librelp's destructor returns success either
// way; an unanswered "close" shows only through its error callback, which closeClient() watches.)
// relpCltReconnect() is never called: on a broken session the caller opens a new connection and
// sends again from the oldest record not delivered, so up to kWindow records may arrive twice.
//
// librelp's waits take whole seconds and cannot watch the stop signal: a wait inside librelp ends
// at the time-out (rounded up to a second); the stop is checked between records. Destroying a
// connection (or finish() after a failure) abandons the session without waiting for the target.
class RelpForwardConnection final : public ForwardConnection {
public:
    static constexpr int kWindow = 1024;

    RelpForwardConnection(ForwardTarget target, const StopSignal& stop, int timeoutMs);
    RelpForwardConnection(const RelpForwardConnection&) = delete;
    RelpForwardConnection& operator=(const RelpForwardConnection&) = delete;
    ~RelpForwardConnection() override;

    bool connect() override;
    bool send(const std::vector<std::string>& records) override;
    [[nodiscard]] std::uint64_t delivered() const override;
    bool finish() override;
    [[nodiscard]] const std::string& error() const override { return error_; }

    // What librelp reports through its callbacks, kept for error().
    void noteLibraryError(const char* text);

private:
    bool fail(const std::string& what, relpRetVal rc);
    // librelp's TLS handshake waits without a time-out, and its connection errors say only that it
    // failed: a connection (and a TLS handshake with the same trust and name check) of our own
    // first tells why a target cannot be reached and refuses one that never answers, in time. It
    // also finds the address that answers, since librelp tries only the first of a name's.
    bool preflight();
    // The engine once per connection object, with the error callbacks; false with error() set.
    bool setUpEngine();
    // A client with the time-out, the window and, with a CA file, TLS; false with error() set.
    bool setUpClient();
    // Ends the session without asking whether it ended in order.
    void dropClient();
    // Ends the session; true when the target answered "close".
    bool closeClient();

    ForwardTarget target_;
    const StopSignal& stop_;
    int timeoutMs_;
    relpEngine_t* engine_ = nullptr;
    relpClt_t* client_ = nullptr;
    std::string address_; // where preflight() got through
    int abandon_ = 0;     // librelp's "shut down at once" flag; set only by this thread
    std::uint64_t sent_ = 0;
    bool finished_ = false;
    bool broken_ = false; // a call failed: the session is no longer in order
    std::string libraryError_;
    std::string error_;
};

} // namespace kp
