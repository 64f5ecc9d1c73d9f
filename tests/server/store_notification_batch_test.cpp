/*
 * Tests StoreNotificationBatch, which packs store changes into one buffer of NUL-ended texts, the
 * form the signal carries, and unpacks them again. It also tests kindOfType, which maps a type
 * text to a Kind, and checks that a packed batch posted to a StoreNotifier reaches a notifier that
 * overrides only the plain vector form.
 */
#include "CaseName.h"
#include "storesignal/StoreNotificationBatch.h"
#include "storesignal/StoreNotifier.h"

#include <gtest/gtest.h>

namespace kp {
namespace {

using Kind = StoreChange::Kind;

TEST(StoreNotificationBatch, PacksAndUnpacksInOrderWithNulAsQuestionMark) {
    const std::vector<StoreChange> changes{
        {Kind::Set, "1765000000", "Local7.Debug", "10.0.0.1", "a, b"},
        {Kind::Remove, "1", "Unknown", "host.example", ""},
        {Kind::Set, "2", "User.Notice", "h", std::string("nul\0inside", 10)},
    };
    // Each change packs as five texts: the type, then four fields. A NUL inside a field would end
    // that text early, so packing writes "?" in its place.
    const auto batch = StoreNotificationBatch::pack(changes);
    EXPECT_EQ(batch.size(), 3u);
    auto expected = changes;
    expected[2].Message = "nul?inside";
    EXPECT_EQ(batch.unpack(), expected);
}

// The packed texts are those the signal carries: "Type" first, as its text.
TEST(StoreNotificationBatch, CarriesTheTypeAsTheSignalsText) {
    StoreNotificationBatch batch;
    batch.add(Kind::Remove, "1", "User.Notice", "h", "m");
    batch.add(Kind::Set, "2", "User.Notice", "h", "m");
    const std::string packed(batch.data(), batch.bytes());
    using namespace std::string_literals;
    // The literal is split after each "\0" that precedes a digit, because "\01" would otherwise be
    // read as one octal escape. The s suffix keeps the embedded NULs that a C string would cut
    // off, and every text, the last included, ends in a NUL.
    EXPECT_EQ(packed, "Remove\0"
                      "1\0User.Notice\0h\0m\0Set\0"
                      "2\0User.Notice\0h\0m\0"s);
}

struct TypeCase {
    const char* name;
    const char* type;
    Kind kind;
};

// Lets gtest print a case by its name rather than by its raw fields.
void PrintTo(const TypeCase& c, std::ostream* os) {
    *os << c.name;
}

class StoreChangeType : public ::testing::TestWithParam<TypeCase> {};

// Only the two texts the server sends are known, exactly; anything else is applied as nothing.
TEST_P(StoreChangeType, ReadsOnlyTheExactTexts) {
    EXPECT_EQ(kindOfType(GetParam().type), GetParam().kind);
}

// The match is exact and case-sensitive: lower case, a longer word, a trailing blank or an empty
// text all give Kind::Other.
INSTANTIATE_TEST_SUITE_P(
    Texts, StoreChangeType,
    ::testing::Values(TypeCase{"Set", "Set", Kind::Set}, TypeCase{"Remove", "Remove", Kind::Remove},
                      TypeCase{"LowerCase", "set", Kind::Other}, TypeCase{"Reset", "Reset", Kind::Other},
                      TypeCase{"TrailingSpace", "Set ", Kind::Other}, TypeCase{"Empty", "", Kind::Other}),
    test::NameOf{});

// Notifiers written against the plain form still see packed batches, unpacked.
TEST(StoreNotifier, PackedBatchReachesAnImplementationOfThePlainForm) {
    struct Recorder final : StoreNotifier {
        std::vector<StoreChange> seen;
        void post(std::vector<StoreChange> batch) override {
            seen.insert(seen.end(), batch.begin(), batch.end());
        }
    } recorder;
    StoreNotificationBatch batch;
    batch.add(Kind::Set, "1", "User.Notice", "127.0.0.1", "hello");
    // The post goes through the base reference with a packed batch, and the checks below require
    // it to end in the Recorder's vector post as one unpacked change.
    static_cast<StoreNotifier&>(recorder).post(std::move(batch));
    ASSERT_EQ(recorder.seen.size(), 1u);
    EXPECT_EQ(recorder.seen[0], (StoreChange{Kind::Set, "1", "User.Notice", "127.0.0.1", "hello"}));
}

} // namespace
} // namespace kp
