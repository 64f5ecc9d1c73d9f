/*
 * Splits the bytes of a stream into SMTP replies. read() alternates take(), which looks at the
 * bytes already held, with reads from the stream until a whole reply or a stop status. take()
 * scans only from scanned_, so lines already checked are not scanned again. It cuts a reply out of
 * pending_, so the bytes after it wait for the next one.
 */
#include "mail/SmtpReplyReader.h"

namespace kp {

namespace {
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
} // namespace

std::optional<SmtpReplyReader::FinalLine> SmtpReplyReader::findFinalLine(std::string_view text,
                                                                         std::size_t from) {
    // Continuation lines such as "250-A" fail on their fourth byte. For "250-A\r\n250 B\r\n", the
    // second line gives end 14 and code 250.
    while (from < text.size()) {
        const std::size_t crlf = text.find("\r\n", from);
        if (crlf == std::string_view::npos) {
            // A line with no CR LF yet is not judged until its rest arrives.
            return std::nullopt;
        }
        const std::string_view line = text.substr(from, crlf - from);
        if (line.size() >= 3 && isDigit(line[0]) && isDigit(line[1]) && isDigit(line[2]) &&
            (line.size() == 3 || line[3] == ' ')) {
            return FinalLine{crlf + 2, (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0')};
        }
        from = crlf + 2;
    }
    return std::nullopt;
}

void SmtpReplyReader::clear() {
    pending_.clear();
    scanned_ = 0;
}

SmtpReplyReader::Take SmtpReplyReader::take(SmtpReply& reply) {
    if (auto final = findFinalLine(pending_, scanned_)) {
        reply.code = final->code;
        reply.text = pending_.substr(0, final->end);
        pending_.erase(0, final->end);
        // What remains starts a new line, so scanning starts again at 0.
        scanned_ = 0;
        return Take::Reply;
    }
    // Only whole lines count as scanned; a partial last line is looked at again with its rest.
    if (const std::size_t lastLineEnd = pending_.rfind("\r\n");
        lastLineEnd != std::string::npos && lastLineEnd + 2 > scanned_) {
        // For "250-A\r\n25", scanned_ becomes 7, the start of the partial line. The check keeps
        // scanned_ from moving back.
        scanned_ = lastLineEnd + 2;
    }
    if (pending_.size() > kMaxReplyBytes) {
        pending_.clear();
        scanned_ = 0;
        return Take::TooLong;
    }
    return Take::More;
}

SmtpReplyReader::Status SmtpReplyReader::read(ClientStream& stream, ClientStream::Clock::time_point deadline,
                                              SmtpReply& reply) {
    // Cleared first, so a failed read leaves no stale code or text.
    reply = {};
    for (;;) {
        // Buffered bytes are tried before any wait, since an earlier read may have brought in this
        // reply too.
        switch (take(reply)) {
        case Take::Reply:
            return Status::Ok;
        case Take::TooLong:
            return Status::TooLong;
        case Take::More:
            break;
        }
        switch (stream.readSome(pending_, deadline)) {
        case ClientStream::ReadResult::Data:
            break;
        case ClientStream::ReadResult::TimedOut:
            return Status::TimedOut;
        case ClientStream::ReadResult::Closed:
            return Status::Closed;
        case ClientStream::ReadResult::Failed:
            return Status::Failed;
        }
    }
}

} // namespace kp
