/*
 * Keeps one growing buffer with three positions: start_ marks the first byte not yet delivered,
 * end_ the end of the received bytes, and scanned_ how far an LF frame has already been searched
 * for its terminator. next() looks at the byte at start_ and hands the work to nextCounted() or
 * nextTerminated(). Both deliver views into the buffer and move start_ past the frame. On an
 * oversized frame, cut() marks the fault and skips every byte received. compact() moves the bytes
 * not yet framed to the front, so space() again has room at the end.
 */
#include "receiver/FrameSplitter.h"

#include <algorithm>
#include <cstring>

namespace kp {

std::span<char> FrameSplitter::space() {
    if (fault_ != Fault::none) {
        return {};
    }
    // Grows only when full and below kCapacity: from 0 to 4096, then doubling (8192, 16384, 32768,
    // 65536), then to kCapacity (65548).
    if (end_ == buffer_.size() && buffer_.size() < kCapacity) {
        // Most connections send short lines: the buffer grows to the limit only for those that need it.
        buffer_.resize(std::min(kCapacity, std::max(kFirstSize, buffer_.size() * 2)));
    }
    return {buffer_.data() + end_, buffer_.size() - end_};
}

void FrameSplitter::commit(std::size_t count) {
    // Clamped, so a count larger than the space given cannot move end_ past the buffer.
    end_ = std::min(end_ + count, buffer_.size());
}

// Delivers kFrameLimit bytes from `from`. It then skips everything received, since the frame's end
// is unknown and no later byte can be framed.
std::optional<std::string_view> FrameSplitter::cut(std::size_t from) {
    fault_ = Fault::tooLong;
    const std::string_view kept(buffer_.data() + from, kFrameLimit);
    start_ = end_;
    scanned_ = end_;
    return kept;
}

std::optional<std::string_view> FrameSplitter::nextCounted() {
    const char* data = buffer_.data();
    // A digit is known to be here, as next() checked it; "0..." is a leading zero, or an empty
    // count.
    if (data[start_] == '0') {
        fault_ = Fault::badLength;
        return std::nullopt;
    }
    std::size_t length = 0;
    std::size_t at = start_;
    while (at < end_ && data[at] >= '0' && data[at] <= '9') {
        // Ten digits are read; an eleventh is a fault and not a length.
        if (at - start_ == kLengthDigits) {
            fault_ = Fault::badLength;
            return std::nullopt;
        }
        length = length * 10 + static_cast<std::size_t>(data[at] - '0');
        ++at;
    }
    // Running out of bytes while still in digits is no fault yet.
    if (at == end_) {
        return std::nullopt; // the length goes on in the next read
    }
    if (data[at] != ' ') {
        fault_ = Fault::badLength;
        return std::nullopt;
    }
    const std::size_t body = at + 1;
    // Waits until kFrameLimit body bytes are there before it cuts, e.g. "70000 " followed by 65536
    // bytes.
    if (length > kFrameLimit) {
        return end_ - body >= kFrameLimit ? cut(body) : std::nullopt;
    }
    if (end_ - body < length) {
        return std::nullopt;
    }
    start_ = body + length;
    scanned_ = start_;
    return std::string_view(data + body, length);
}

std::optional<std::string_view> FrameSplitter::nextTerminated(bool& empty) {
    const char* data = buffer_.data();
    // Resumes where the last search stopped, so bytes that arrive in many small reads are each
    // searched once.
    std::size_t at = std::max(scanned_, start_);
    while (at < end_ && data[at] != '\n' && data[at] != '\0') {
        ++at;
    }
    if (at == end_) {
        scanned_ = end_;
        return end_ - start_ >= kFrameLimit ? cut(start_) : std::nullopt;
    }
    std::size_t frameEnd = at;
    // A CR is dropped only before LF; before NUL it stays in the frame.
    if (data[at] == '\n' && frameEnd > start_ && data[frameEnd - 1] == '\r') {
        --frameEnd;
    }
    const std::string_view frame(data + start_, frameEnd - start_);
    start_ = at + 1;
    scanned_ = start_;
    if (frame.size() > kFrameLimit) {
        // Terminated, but past the limit: what a buffer of the limit had kept.
        fault_ = Fault::tooLong;
        return frame.substr(0, kFrameLimit);
    }
    // An empty frame sets `empty`, and next() loops on to the one after it.
    empty = frame.empty();
    return frame;
}

std::optional<std::string_view> FrameSplitter::next() {
    while (fault_ == Fault::none && start_ < end_) {
        const char first = buffer_[start_];
        if (first >= '0' && first <= '9') {
            return nextCounted();
        }
        bool empty = false;
        auto frame = nextTerminated(empty);
        if (!empty) {
            return frame;
        }
    }
    return std::nullopt;
}

std::optional<std::string_view> FrameSplitter::finish() {
    if (fault_ != Fault::none || start_ == end_) {
        return std::nullopt;
    }
    const char first = buffer_[start_];
    // A counted frame cut off by the stream's end is dropped, not delivered.
    if (first >= '0' && first <= '9') {
        return std::nullopt;
    }
    std::string_view rest(buffer_.data() + start_, end_ - start_);
    // The rest is not empty here, since start_ differs from end_.
    if (rest.back() == '\r') {
        rest.remove_suffix(1);
    }
    start_ = end_;
    scanned_ = end_;
    if (rest.empty()) {
        return std::nullopt;
    }
    return rest;
}

void FrameSplitter::compact() {
    if (start_ == 0) {
        return;
    }
    const std::size_t rest = end_ - start_;
    if (rest > 0) {
        std::memmove(buffer_.data(), buffer_.data() + start_, rest);
    }
    // Shifted with the bytes, so it still marks the same byte.
    scanned_ -= start_;
    start_ = 0;
    end_ = rest;
}

} // namespace kp
