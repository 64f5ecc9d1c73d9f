/*
 * Tests FrameSplitter, which cuts a byte stream into frames that end at a line feed (a CR before
 * it is dropped) or a NUL, or that begin with a decimal length and a space. feed() drives it as a
 * reader does: fill space(), commit() the count, drain next(), then compact(), stopping at the
 * first fault. The table runs each stream in pieces of 1 and 7 bytes and whole, so frame
 * boundaries that fall across pieces are covered. Frames past kFrameLimit come out cut to the
 * limit with Fault::tooLong, and a bad length prefix gives Fault::badLength.
 */
#include "CaseName.h"
#include "receiver/FrameSplitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace kp {
namespace {

using Fault = FrameSplitter::Fault;
constexpr std::size_t kLimit = FrameSplitter::kFrameLimit;

// Frames taken by one feed, the fault that ended it, and the bytes still held.
struct Split {
    std::vector<std::string> frames;
    Fault fault = Fault::none;
    std::size_t pending = 0;
};

// Feeds `stream` in pieces of `piece` bytes (as many as there is room for), taking the frames
// after each piece as a listener does after each read.
Split feed(const std::string& stream, std::size_t piece) {
    Split out;
    FrameSplitter splitter;
    std::size_t at = 0;
    // Once a fault stands, no more bytes are given.
    while (at < stream.size() && splitter.fault() == Fault::none) {
        const std::span<char> room = splitter.space();
        // Without a fault, room must never be empty, or the loop would stop making progress.
        EXPECT_FALSE(room.empty());
        // The last piece may be shorter: 20 bytes in pieces of 7 go as 7, 7 and 6.
        const std::size_t count = std::min({piece, room.size(), stream.size() - at});
        std::memcpy(room.data(), stream.data() + at, count);
        splitter.commit(count);
        at += count;
        while (const auto frame = splitter.next()) {
            out.frames.emplace_back(*frame);
        }
        // Called after draining, as a listener does, before space() is asked for room again.
        splitter.compact();
    }
    out.fault = splitter.fault();
    out.pending = splitter.pending();
    return out;
}

struct Case {
    const char* name;
    std::string stream;
    std::vector<std::string> frames;
    Fault fault = Fault::none;
};

class FrameSplitterTest : public ::testing::TestWithParam<Case> {};

// Whole, and one byte at a time: the frames and the fault do not depend on how the stream arrives.
TEST_P(FrameSplitterTest, SplitsTheStreamWhateverThePieces) {
    const Case& c = GetParam();
    // A piece of size()+1 feeds the whole stream at once.
    for (const std::size_t piece : {std::size_t{1}, std::size_t{7}, c.stream.size() + 1}) {
        const Split got = feed(c.stream, piece);
        EXPECT_EQ(got.frames, c.frames) << "pieces of " << piece;
        EXPECT_EQ(got.fault, c.fault) << "pieces of " << piece;
    }
}

// Ten bytes over the limit, for the cut cases.
const std::string kLong(kLimit + 10, 'x');

// In OctetCounted, "9 " takes "<13>one\n2", leaving "10 <13>second". In MixedPerFrame, "7
// <13>three" keeps only "<13>thr". A ten-digit length is accepted, while eleven digits or a
// leading zero give badLength.
INSTANTIATE_TEST_SUITE_P(
    Table, FrameSplitterTest,
    ::testing::Values(
        Case{"LineFeedFrames", "<13>one\n<13>two\n", {"<13>one", "<13>two"}},
        Case{"CarriageReturnBeforeLineFeedDropped", "<13>one\r\n", {"<13>one"}},
        Case{"CarriageReturnElsewhereKept", "<13>a\rb\n", {"<13>a\rb"}},
        Case{"NulFramesAsPythonSends", "<14>py: hello\0<14>py: again\0"s, {"<14>py: hello", "<14>py: again"}},
        Case{"OctetCounted", "9 <13>one\n210 <13>second", {"<13>one\n2", "<13>second"}},
        Case{"OctetCountedFrameMayHoldLineFeedsAndNul", "8 <13>a\nb\0c"s, {"<13>a\nb\0"s}},
        Case{"MixedPerFrame", "7 <13>one<13>two\n7 <13>three", {"<13>one", "<13>two", "<13>thr"}},
        Case{"TrailerAfterOctetCountIsAnEmptyFrame", "7 <13>one\n7 <13>two\n", {"<13>one", "<13>two"}},
        Case{"EmptyFramesSkipped", "\n\r\n\0\0<13>x\n"s, {"<13>x"}},
        Case{"UnterminatedRestWaits", "<13>one\n<13>tw", {"<13>one"}},
        Case{"HalfAnOctetCountedFrameWaits", "20 <13>short", {}},
        Case{"NonNumericLength", "<13>ok\n12a <13>x\n<13>never\n", {"<13>ok"}, Fault::badLength},
        Case{"LengthWithoutSpace", "12\n", {}, Fault::badLength},
        Case{"LeadingZero", "07 <13>lead", {}, Fault::badLength},
        Case{"HugeLength", "99999999999 <13>x", {}, Fault::badLength},
        Case{"LongestLengthStillALength", "9999999999 <13>x", {}},
        Case{"FrameAtTheLimit",
             std::to_string(kLimit) + " " + std::string(kLimit, 'a') + "5 <13>n",
             {std::string(kLimit, 'a'), "<13>n"}},
        Case{"OctetCountedPastTheLimitCut",
             std::to_string(kLimit + 10) + " " + kLong + "7 <13>n",
             {kLong.substr(0, kLimit)},
             Fault::tooLong},
        Case{"LineFeedFramePastTheLimitCut", kLong + "\n<13>n\n", {kLong.substr(0, kLimit)}, Fault::tooLong},
        Case{"UnterminatedPastTheLimitCut", kLong, {kLong.substr(0, kLimit)}, Fault::tooLong}),
    test::NameOf{});

// finish() gives the unterminated last line once, with its trailing CR dropped; half a counted
// frame gives nothing.
TEST(FrameSplitter, FinishGivesTheUnterminatedLastLineButNotHalfAnOctetCountedFrame) {
    FrameSplitter lf;
    const std::string last = "<13>one\n<13>last\r";
    std::memcpy(lf.space().data(), last.data(), last.size());
    lf.commit(last.size());
    EXPECT_EQ(lf.next(), "<13>one");
    EXPECT_EQ(lf.next(), std::nullopt);
    EXPECT_EQ(lf.finish(), "<13>last");
    EXPECT_EQ(lf.finish(), std::nullopt);

    FrameSplitter counted;
    const std::string half = "20 <13>half";
    std::memcpy(counted.space().data(), half.data(), half.size());
    counted.commit(half.size());
    EXPECT_EQ(counted.next(), std::nullopt);
    EXPECT_EQ(counted.finish(), std::nullopt);
}

TEST(FrameSplitter, NoRoomOnceAFaultStands) {
    FrameSplitter splitter;
    // "1x" is a length not followed by a space, so badLength stands and space() then offers no
    // room.
    const std::string bad = "1x";
    std::memcpy(splitter.space().data(), bad.data(), bad.size());
    splitter.commit(bad.size());
    EXPECT_EQ(splitter.next(), std::nullopt);
    EXPECT_EQ(splitter.fault(), Fault::badLength);
    EXPECT_TRUE(splitter.space().empty());
}

} // namespace
} // namespace kp
