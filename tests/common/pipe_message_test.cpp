/*
 * Tests PipeMessageSplitter, which turns pipe bytes arriving in arbitrary chunks into complete
 * top-level JSON objects, counting bytes it discards and messages over its size limit. Each table
 * row runs twice, once with whole writes and once byte by byte, so results must not depend on
 * chunk boundaries, and every message yielded must also decode. Separate tests check that a long
 * flood of garbage is counted but not stored, that takeCounts resets the counts, and that
 * decodeAll skips garbage.
 */
#include "CaseName.h"
#include "PipeMessage.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kp {
namespace {

// 19 bytes long, which is why the "at_the_limit" row with limit 19 must still yield it.
const std::string kRead = R"({"Settings":"read"})";

struct SplitCase {
    const char* name;
    std::vector<std::string> writes; // fed one after the other
    std::vector<std::string> messages;
    // Expected skippedBytes and oversized; an empty initializer means both are zero.
    PipeMessageSplitter::Counts counts;
    bool finish = true; // the writers closed at the end
    std::size_t limit = pipe_message::kMessageLimit;
};

struct Split {
    std::vector<std::string> messages;
    PipeMessageSplitter::Counts counts;
};

// finish is called only when the row says the writers closed, so an unfinished tail is counted
// only then.
Split split(const SplitCase& c, bool byteByByte) {
    PipeMessageSplitter splitter(c.limit);
    Split out;
    for (const auto& write : c.writes) {
        if (byteByByte) {
            for (const char b : write) {
                // A one-byte view of the loop variable, valid for this call only.
                splitter.feed(std::string_view(&b, 1), out.messages);
            }
        } else {
            splitter.feed(write, out.messages);
        }
    }
    if (c.finish) {
        splitter.finish(out.messages);
    }
    out.counts = splitter.takeCounts();
    return out;
}

void PrintTo(const SplitCase& c, std::ostream* os) {
    *os << c.name;
}

class SplitterTest : public ::testing::TestWithParam<SplitCase> {};

TEST_P(SplitterTest, YieldsEachWholeMessageAndCountsWhatItSkips) {
    for (const bool byteByByte : {false, true}) {
        SCOPED_TRACE(byteByByte ? "byte by byte" : "whole writes");
        const Split result = split(GetParam(), byteByByte);
        EXPECT_EQ(result.messages, GetParam().messages);
        EXPECT_EQ(result.counts.skippedBytes, GetParam().counts.skippedBytes);
        EXPECT_EQ(result.counts.oversized, GetParam().counts.oversized);
        for (const auto& message : result.messages) {
            // Every yielded message must decode, so the splitter passes on nothing that decode
            // would refuse.
            EXPECT_TRUE(pipe_message::decode(message).has_value()) << message;
        }
    }
}

const std::string kMail =
    R"({"Settings":"email","Recipients":["a@example.org","b@example.org"],)"
    R"("Subject":"Disk {full} \"now\"","Body":"x\ty\u00e9","Html":false,"N":-1.5e3,"Z":null})";

// Blanks between messages are not counted, so `"read" ["read"] 42 ` gives 6 + 8 + 2 = 16 skipped
// bytes, not 19. A cut prefix is counted in full, for example 12 bytes for `{"Settings":`. In
// "nested_object" the outer `{"a":` and its final `}` make the 6 bytes. An oversized message that
// closes adds to oversized only, while one broken by a line feed is 9 + 100 + 1 = 110 skipped
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Table, SplitterTest,
    ::testing::Values(
        SplitCase{"one", {kRead}, {kRead}, {}},
        SplitCase{"mail_with_braces_and_escapes_in_strings", {kMail}, {kMail}, {}},
        SplitCase{"two_back_to_back_and_blanks_between",
                  {kRead + kRead + " \n\t" + kMail + "\n"},
                  {kRead, kRead, kMail},
                  {}},
        SplitCase{"empty_object_and_empty_array", {R"({} {"a":[]})"}, {"{}", R"({"a":[]})"}, {}},
        SplitCase{"garbage_before", {"hello" + kRead}, {kRead}, {5, 0}},
        SplitCase{"brackets_before", {std::string(4, '[') + kRead}, {kRead}, {4, 0}},
        SplitCase{"json_that_is_not_an_object", {R"("read" ["read"] 42 )" + kRead}, {kRead}, {16, 0}},
        // one writer stopped short, another's message follows in the same read
        SplitCase{"cut_after_a_key", {R"({"Settings":)" + kRead}, {kRead}, {12, 0}},
        SplitCase{"cut_after_a_value", {R"({"Settings":"read")" + kRead}, {kRead}, {18, 0}},
        SplitCase{"cut_inside_an_array", {R"({"Recipients":["a",)" + kRead}, {kRead}, {19, 0}},
        SplitCase{"cut_inside_a_string", {R"({"Settings":"rea)" + kRead}, {kRead}, {16, 0}},
        SplitCase{"cut_inside_a_key", {R"({"Sett)" + kRead}, {kRead}, {6, 0}},
        SplitCase{"cut_after_a_backslash", {R"({"Subject":"a\)" + kRead}, {kRead}, {14, 0}},
        SplitCase{"cut_inside_a_literal", {R"({"Html":tru)" + kRead}, {kRead}, {11, 0}},
        // whole in structure, wrong in detail: the final check drops it
        SplitCase{"bad_literal", {R"({"Html":tru})" + kRead}, {kRead}, {12, 0}},
        SplitCase{"bad_number", {R"({"N":01})" + kRead}, {kRead}, {8, 0}},
        SplitCase{"bad_escape", {R"({"S":"\q"})" + kRead}, {kRead}, {10, 0}},
        SplitCase{"bad_utf8", {"{\"S\":\"\xff\"}" + kRead}, {kRead}, {9, 0}},
        SplitCase{"line_feed_in_a_string", {"{\"S\":\"a\nb\"}" + kRead}, {kRead}, {11, 0}},
        SplitCase{"missing_colon", {R"({"S" "read"})" + kRead}, {kRead}, {12, 0}},
        SplitCase{"trailing_comma", {R"({"S":"read",})" + kRead}, {kRead}, {13, 0}},
        // nested objects are no message: the inner one is taken on its own
        SplitCase{"nested_object", {R"({"a":{"b":1}})"}, {R"({"b":1})"}, {6, 0}},
        SplitCase{"nested_array", {R"({"a":[[1]]})" + kRead}, {kRead}, {11, 0}},
        // a writer that keeps the pipe open and has not finished: nothing yet, nothing counted yet
        SplitCase{"unfinished_while_open", {kRead, R"({"Settings":"re)"}, {kRead}, {}, false},
        SplitCase{"unfinished_at_close", {kRead, R"({"Settings":"re)"}, {kRead}, {15, 0}},
        // the message of another writer arrives after a pause, in its own read
        SplitCase{"unfinished_then_another_writer", {R"({"Subject":"abc)", kRead}, {kRead}, {15, 0}},
        SplitCase{"oversized_then_small",
                  {R"({"Body":")" + std::string(100, 'x') + R"("})", kRead},
                  {kRead},
                  {0, 1},
                  true,
                  64},
        SplitCase{"oversized_and_broken",
                  {R"({"Body":")" + std::string(100, 'x') + "\n" + kRead},
                  {kRead},
                  {110, 0},
                  true,
                  64},
        SplitCase{"at_the_limit", {kRead}, {kRead}, {}, true, 19}),
    test::NameOf{});

// 15 MB of '[' once left the daemon holding 900 MB: garbage is counted, never kept.
TEST(PipeMessageSplitter, AFloodOfGarbageIsCountedAndAMessageAfterItStillArrives) {
    // Uses the default limit, pipe_message::kMessageLimit.
    PipeMessageSplitter splitter;
    std::vector<std::string> messages;
    const std::string chunk(65536, '[');
    for (int i = 0; i < 240; ++i) {
        splitter.feed(chunk, messages);
    }
    splitter.feed(kRead, messages);
    EXPECT_EQ(messages, std::vector<std::string>{kRead});
    // All 240 × 65536 = 15,728,640 bytes are counted, and the message after them still arrives
    // whole.
    EXPECT_EQ(splitter.takeCounts().skippedBytes, 240u * 65536u);
    // takeCounts returns the counts and resets them, so a second call sees zero.
    EXPECT_EQ(splitter.takeCounts(), PipeMessageSplitter::Counts{});
}

TEST(PipeMessageDecodeAll, SkipsGarbageBetweenMessages) {
    // "garbage" and "[1]" are skipped, leaving the two objects in order.
    const auto messages = pipe_message::decodeAll("garbage" + kRead + "[1]" + kRead);
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(pipe_message::command(messages[1]), "read");
}

} // namespace
} // namespace kp
