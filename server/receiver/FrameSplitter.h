#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace kp {

// Cuts the byte stream of one TCP or TLS connection into syslog frames. Each frame is read as
// its first byte says: a digit starts an octet-counted frame ("LEN SP MSG"), anything else a frame
// that ends with LF or NUL (a CR before the LF is dropped); so a sender may mix the two. A frame
// is at most kFrameLimit bytes: a longer one is cut there, the part kept is delivered, and the
// connection must be closed, since where the next frame starts is lost; so must it after a length
// that is no number. Pure: the owner reads into space(), commit()s, takes frames with next(),
// and compact()s once it no longer needs them. One splitter per connection, on the listener's thread.
class FrameSplitter {
public:
    static constexpr std::size_t kFrameLimit = std::size_t{64} * 1024;
    // Digits of the longest length read as one; a longer run is no length but garbage.
    static constexpr std::size_t kLengthDigits = 10;

    enum class Fault {
        none,
        tooLong,   // a frame longer than kFrameLimit: its first kFrameLimit bytes were delivered
        badLength, // an octet count that is not "digits, no leading zero, then a space"
    };

    // Room for the next read; empty while a fault stands or until compact() makes room. Growing
    // the buffer for it invalidates the frames taken since the last compact().
    [[nodiscard]] std::span<char> space();
    // Counts `count` bytes just written at the start of space().
    void commit(std::size_t count);
    // The next whole frame (empty frames are skipped), or none when more bytes are needed or a
    // fault stands. A view into the buffer, valid until compact() or space().
    [[nodiscard]] std::optional<std::string_view> next();
    // At the sender's end of the stream, after next() gave none: the rest of an unterminated LF
    // frame, which a sender's last message may be. Half an octet-counted frame is no message.
    [[nodiscard]] std::optional<std::string_view> finish();
    // Forgets the frames taken, keeping the bytes not yet framed.
    void compact();

    [[nodiscard]] Fault fault() const { return fault_; }
    // Bytes received and not yet delivered as frames.
    [[nodiscard]] std::size_t pending() const { return end_ - start_; }

private:
    // Enough for a whole frame of the limit, its length and its separator.
    static constexpr std::size_t kCapacity = kFrameLimit + kLengthDigits + 2;
    static constexpr std::size_t kFirstSize = 4096;

    std::optional<std::string_view> cut(std::size_t from);
    // The frame at start_ read as octet-counted, or as ended by LF or NUL; none while incomplete.
    std::optional<std::string_view> nextCounted();
    std::optional<std::string_view> nextTerminated(bool& empty);

    std::vector<char> buffer_;
    std::size_t start_ = 0;   // first byte not yet delivered
    std::size_t end_ = 0;     // end of the bytes received
    std::size_t scanned_ = 0; // an LF frame's bytes up to here hold no terminator
    Fault fault_ = Fault::none;
};

} // namespace kp
