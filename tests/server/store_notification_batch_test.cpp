#include "storesignal/StoreNotificationBatch.h"
#include "storesignal/StoreNotifier.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

TEST(StoreNotificationBatch, PacksAndUnpacksInOrderWithNulAsQuestionMark) {
    const std::vector<StoreNotification> notifications{
        {"Set", "1765000000", "Local7.Debug", "10.0.0.1", "a, b"},
        {"Remove", "1", "Unknown", "host.example", ""},
        {"Set", "2", "User.Notice", "h", std::string("nul\0inside", 10)},
    };
    const auto batch = StoreNotificationBatch::pack(notifications);
    EXPECT_EQ(batch.size(), 3u);
    auto expected = notifications;
    expected[2].Message = "nul?inside";
    EXPECT_EQ(batch.unpack(), expected);
}

// Notifiers written against the plain form still see packed batches, unpacked.
TEST(StoreNotifier, PackedBatchReachesAnImplementationOfThePlainForm) {
    struct Recorder final : StoreNotifier {
        std::vector<StoreNotification> seen;
        void post(std::vector<StoreNotification> batch) override {
            seen.insert(seen.end(), batch.begin(), batch.end());
        }
    } recorder;
    StoreNotificationBatch batch;
    batch.add("Set", "1", "User.Notice", "127.0.0.1", "hello");
    static_cast<StoreNotifier&>(recorder).post(std::move(batch));
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0], (StoreNotification{"Set", "1", "User.Notice", "127.0.0.1", "hello"}));
}

} // namespace
} // namespace kp
