/*
 * Checks that UnavailableMailSender reports dropped mail once. Two sends to different recipients,
 * within the reporter's hour-long interval, must leave exactly one line, which names the first
 * job's recipients joined by ", ".
 */
#include "UnavailableMailSender.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace kp {
namespace {

TEST(UnavailableMailSender, SaysOnceThatMailIsNotSent) {
    std::vector<std::string> lines;
    ErrorReporter reporter(std::chrono::seconds(3600), [&](const std::string& l) { lines.push_back(l); });
    UnavailableMailSender sender(reporter);
    sender.send(MailJob{{"a@example.org", "b@example.org"}, "subject", "body", false});
    sender.send(MailJob{{"c@example.org"}, "subject", "body", false});
    EXPECT_THAT(lines, ::testing::ElementsAre("Failed to send mail to a@example.org, b@example.org: mail delivery "
                                              "is not built into this server, dropping the mail"));
}

} // namespace
} // namespace kp
