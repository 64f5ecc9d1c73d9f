// The stream framing fed in pieces of every size against a reading of the same rules over the
// whole stream at once: the pieces a stream arrives in never change its frames or its fault.
#include "FuzzCheck.h"
#include "receiver/FrameSplitter.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

using kp::FrameSplitter;

// Both the splitter run and the whole-stream reading fill this, so frames and fault compare
// directly.
struct Outcome {
    std::vector<std::string> frames;
    FrameSplitter::Fault fault = FrameSplitter::Fault::none;
};

// Two framings: a frame starting with a digit is "LENGTH SP BODY"; any other runs up to a line
// feed or NUL, and empty frames are skipped.
Outcome referenceSplit(std::string_view in) {
    constexpr std::size_t limit = FrameSplitter::kFrameLimit;
    Outcome out;
    std::size_t pos = 0;
    while (pos < in.size()) {
        if (std::isdigit(static_cast<unsigned char>(in[pos])) != 0) {
            const std::size_t space = in.find_first_not_of("0123456789", pos);
            const std::size_t digits = (space == std::string_view::npos ? in.size() : space) - pos;
            // A leading zero, more than kLengthDigits digits, or digits followed by anything but a
            // space is badLength; "012 x" and "5x" both fail.
            if (in[pos] == '0' || digits > FrameSplitter::kLengthDigits ||
                (space != std::string_view::npos && in[space] != ' ')) {
                out.fault = FrameSplitter::Fault::badLength;
                return out;
            }
            // Digits running to the end of the stream are still incomplete, so no fault yet.
            if (space == std::string_view::npos) {
                return out;
            }
            const std::size_t length = std::stoull(std::string(in.substr(pos, digits)));
            const std::string_view body = in.substr(space + 1);
            // An oversized length yields its first limit bytes and tooLong only once that many
            // body bytes arrived; fewer bytes just wait.
            if (length > limit && body.size() >= limit) {
                out.frames.emplace_back(body.substr(0, limit));
                out.fault = FrameSplitter::Fault::tooLong;
                return out;
            }
            if (body.size() < length || length > limit) {
                return out;
            }
            out.frames.emplace_back(body.substr(0, length));
            // "3 abcX" gives frame "abc", and the next frame starts at X.
            pos = space + 1 + length;
            continue;
        }
        // The two-character view keeps the NUL in the set; a plain literal would end at it.
        const std::size_t end = in.find_first_of(std::string_view("\n\0", 2), pos);
        if (end == std::string_view::npos) {
            // Unterminated text reaching limit bytes is cut to limit with tooLong; shorter text
            // stays pending without a fault.
            if (in.size() - pos >= limit) {
                out.frames.emplace_back(in.substr(pos, limit));
                out.fault = FrameSplitter::Fault::tooLong;
            }
            return out;
        }
        std::string frame(in.substr(pos, end - pos));
        // A carriage return is dropped only before a line feed, not before a NUL, and before the
        // length check.
        if (in[end] == '\n' && !frame.empty() && frame.back() == '\r') {
            frame.pop_back();
        }
        pos = end + 1;
        if (frame.size() > limit) {
            out.frames.push_back(frame.substr(0, limit));
            out.fault = FrameSplitter::Fault::tooLong;
            return out;
        }
        if (!frame.empty()) {
            out.frames.push_back(frame);
        }
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The first byte chooses the piece size; the rest is the stream.
    if (size == 0) {
        return 0;
    }
    // Piece sizes run from 1 to 17 bytes.
    const std::size_t piece = 1 + data[0] % 17;
    const std::string_view stream(reinterpret_cast<const char*>(data + 1), size - 1);

    Outcome got;
    FrameSplitter splitter;
    std::size_t at = 0;
    // Feeding stops at the first fault, just as referenceSplit returns at its first fault.
    while (at < stream.size() && splitter.fault() == FrameSplitter::Fault::none) {
        const std::span<char> room = splitter.space();
        FUZZ_CHECK(!room.empty(), "no room without a fault");
        const std::size_t count = std::min({piece, room.size(), stream.size() - at});
        std::memcpy(room.data(), stream.data() + at, count);
        splitter.commit(count);
        at += count;
        // Every complete frame is drained after each commit, before compact is called.
        while (const auto frame = splitter.next()) {
            got.frames.emplace_back(*frame);
        }
        splitter.compact();
    }
    got.fault = splitter.fault();

    const Outcome wanted = referenceSplit(stream);
    FUZZ_CHECK(got.fault == wanted.fault, "fault differs");
    FUZZ_CHECK(got.frames.size() == wanted.frames.size(),
               std::to_string(got.frames.size()) + " frames, wanted " + std::to_string(wanted.frames.size()));
    for (std::size_t i = 0; i < got.frames.size(); ++i) {
        FUZZ_CHECK_TEXT(got.frames[i], wanted.frames[i]);
    }
    return 0;
}
