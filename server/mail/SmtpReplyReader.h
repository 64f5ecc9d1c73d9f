#pragma once

#include "net/ClientStream.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kp {

// One SMTP reply: its code and its whole text (every line with its CR LF).
struct SmtpReply {
    int code = 0;
    std::string text;
};

// Reads SMTP replies from a stream, one at a time: it waits until the reply's final line
// ("250 text" or "250" alone) has arrived, however the bytes are split across reads, and keeps
// what follows it for the next reply. Used by one SmtpDelivery.
class SmtpReplyReader {
public:
    enum class Status { Ok, TimedOut, Closed, Failed, TooLong };
    // Far beyond any real reply; a server that sends more is not speaking SMTP.
    static constexpr std::size_t kMaxReplyBytes = 1 << 20;

    struct FinalLine {
        std::size_t end = 0; // offset just past its CR LF
        int code = 0;
    };
    // The first final reply line among the CR LF-ended lines of `text`, scanned from `from`
    // (which must be the start of a line). A final line is at least five bytes with its CR LF,
    // begins with three digits and is either just those digits or has a blank after them.
    static std::optional<FinalLine> findFinalLine(std::string_view text, std::size_t from = 0);

    Status read(ClientStream& stream, ClientStream::Clock::time_point deadline, SmtpReply& reply);

    // The half of read() that needs no stream: takes the next whole reply out of the bytes read so
    // far (Reply), or says that more must be read first (More) or that too many came without one
    // (TooLong, the bytes are dropped). feed() hands it bytes from elsewhere (tests, fuzzing).
    enum class Take { Reply, More, TooLong };
    Take take(SmtpReply& reply);
    void feed(std::string_view bytes) { pending_.append(bytes); }
    // Forgets bytes read but not yet returned: what came before TLS must not count as said over it.
    void clear();

private:
    std::string pending_;     // bytes read but not yet part of a returned reply
    std::size_t scanned_ = 0; // start of the first line of pending_ not yet scanned
};

} // namespace kp
