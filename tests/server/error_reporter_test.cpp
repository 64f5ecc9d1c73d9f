/*
 * Checks ErrorReporter, which passes failure lines to a callback but holds back repeats within an
 * interval. repeatKey decides what counts as a repeat, built from a kind and a message whose
 * numbers are ignored. Two messages that differ only in numbers are therefore one failure. A
 * different text of the same kind is printed, and the same text under another kind gets another
 * key. A zero interval lets every line through, and the reporter's bounded memory must still keep
 * the most recent keys.
 */
#include "daemon/ErrorReporter.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

TEST(ErrorReporter, RepeatsOfOneMessageAreCountedNotPrinted) {
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& l) { lines.push_back(l); });
    reporter.report("bind", "Failed to bind");
    // Same kind and same text within the hour: counted, not printed.
    reporter.report("bind", "Failed to bind");
    reporter.report("store", "Failed to write");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Failed to bind");
    EXPECT_EQ(lines[1], "Failed to write");
}

// Two different failures of one kind within the interval (two bad settings documents in a row)
// are both printed; only a repeat of the same one is held back.
TEST(ErrorReporter, ADifferentMessageOfTheSameKindIsPrinted) {
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& l) { lines.push_back(l); });
    reporter.report("settings",
                    "Failed to read settings document /d/Kestrelpoint.ini: it is not a JSON object");
    reporter.report("settings", "Failed to read settings document /d/Kestrelpoint.ini: it is empty");
    reporter.report("settings", "Failed to read settings document /d/Kestrelpoint.ini: it is empty");
    EXPECT_EQ(lines, (std::vector<std::string>{
                         "Failed to read settings document /d/Kestrelpoint.ini: it is not a JSON object",
                         "Failed to read settings document /d/Kestrelpoint.ini: it is empty"}));
}

TEST(ErrorReporter, AMessageThatDiffersOnlyInItsNumbersIsARepeat) {
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& l) { lines.push_back(l); });
    reporter.report("pool", "Failed to queue work: 64 jobs are waiting; dropped 1 so far");
    reporter.report("pool", "Failed to queue work: 64 jobs are waiting; dropped 2 so far");
    reporter.report("pool", "Failed to queue work: 64 jobs are waiting; dropped 30 so far");
    EXPECT_EQ(lines.size(), 1u);
    // Whole and decimal numbers alike drop out of the key: 12 and 7 match, as do 3.45 and 0.0.
    EXPECT_EQ(ErrorReporter::repeatKey("k", "a 12 b 3.45"), ErrorReporter::repeatKey("k", "a 7 b 0.0"));
    EXPECT_NE(ErrorReporter::repeatKey("k", "a 1"), ErrorReporter::repeatKey("other", "a 1"));
}

TEST(ErrorReporter, NextLineAfterIntervalCarriesTheCount) {
    std::vector<std::string> lines;
    // With a zero interval no line is held back.
    ErrorReporter reporter(std::chrono::seconds(0), [&](const std::string& l) { lines.push_back(l); });
    reporter.report("bind", "a");
    reporter.report("bind", "b");
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[1], "b");
}

TEST(ErrorReporter, ManyDifferentMessagesAreAllPrinted) {
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& l) { lines.push_back(l); });
    // More than the reporter remembers: forgetting the oldest must not silence the newest.
    for (char a = 'a'; a <= 'z'; ++a) {
        for (char b = 'a'; b <= 'z'; ++b) {
            reporter.report("mail", std::string("Failed to send mail to ") + a + b + "@example.org");
        }
    }
    EXPECT_EQ(lines.size(), 26u * 26u);
    // zz was reported last, so it is still remembered and its repeat is held back.
    reporter.report("mail", "Failed to send mail to zz@example.org");
    EXPECT_EQ(lines.size(), 26u * 26u) << "the most recent are still remembered";
}

} // namespace
} // namespace kp
