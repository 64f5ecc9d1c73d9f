#include "CaseName.h"
#include "core/PopupClose.h"
#include "core/PopupThread.h"

#include <chrono>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <vector>

namespace kp {
namespace {

using namespace std::chrono_literals;

// Records what the popup thread asks for. Each popup is released by the test, or at once when
// `releaseAtOnce` is set (a popup that closes before the thread begins to wait).
class RecordingSink : public PopupSink {
public:
    bool releaseAtOnce = false;

    void playSound(const QString& path) override {
        std::lock_guard lock(mutex_);
        sounds_.push_back(path);
        changed_.notify_all();
    }
    void showPopup(const PopupEvent& event, std::shared_ptr<PopupClose> close) override {
        std::lock_guard lock(mutex_);
        for (const auto& earlier : closes_) {
            if (!earlier->released()) {
                overlapped_ = true;
            }
        }
        messages_.emplace_back(event.row.message());
        closes_.push_back(close);
        if (releaseAtOnce) {
            close->release();
        }
        changed_.notify_all();
    }

    // Waits until `count` popups have been asked for; false after `bound`.
    bool waitForPopups(std::size_t count, std::chrono::milliseconds bound = 10s) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, bound, [&] { return closes_.size() >= count; });
    }
    bool waitForSounds(std::size_t count) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, 10s, [&] { return sounds_.size() >= count; });
    }
    void release(std::size_t popup) {
        std::lock_guard lock(mutex_);
        closes_.at(popup)->release();
    }
    std::vector<std::string> messages() const {
        std::lock_guard lock(mutex_);
        return messages_;
    }
    std::vector<QString> sounds() const {
        std::lock_guard lock(mutex_);
        return sounds_;
    }
    bool overlapped() const {
        std::lock_guard lock(mutex_);
        return overlapped_;
    }

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<PopupClose>> closes_;
    std::vector<std::string> messages_;
    std::vector<QString> sounds_;
    bool overlapped_ = false;
};

const QStringList kAllSeverities{"Emergency", "Alert",         "Critical", "Error",  "Warning",
                                 "Notice",    "Informational", "Debug",    "Unknown"};

std::shared_ptr<const PopupSettings> settings(std::int64_t seconds, const QString& sound) {
    auto s = std::make_shared<PopupSettings>();
    s->iPopupEvents = seconds;
    s->popupSound = sound;
    s->popupDisplayArray = kAllSeverities;
    s->popupPlayArray = kAllSeverities;
    return s;
}

PopupEvent event(const char* priority, const char* message, std::shared_ptr<const PopupSettings> s) {
    return {EventRow("1765000000", priority, "10.0.0.1", message), std::move(s)};
}

TEST(PopupThread, ShowsOnePopupAtATimeInArrivalOrder) {
    RecordingSink sink;
    PopupThread thread(sink, 1ms);
    const auto popups = settings(5, QString());
    for (const char* message : {"first", "second", "third"}) {
        thread.add(event("User.Error", message, popups));
    }
    thread.start();
    for (std::size_t i = 0; i < 3; ++i) {
        ASSERT_TRUE(sink.waitForPopups(i + 1));
        // Far longer than the pause between popups: the next must still wait for this one to close.
        EXPECT_FALSE(sink.waitForPopups(i + 2, 100ms));
        sink.release(i);
    }
    ASSERT_TRUE(sink.waitForPopups(3));
    EXPECT_EQ(sink.messages(), (std::vector<std::string>{"first", "second", "third"}));
    EXPECT_FALSE(sink.overlapped());
}

TEST(PopupThread, APopupThatClosesBeforeTheWaitBeginsIsNotLost) {
    RecordingSink sink;
    sink.releaseAtOnce = true;
    PopupThread thread(sink, 1ms);
    thread.start();
    const auto popups = settings(5, QString());
    for (const char* message : {"first", "second", "third"}) {
        thread.add(event("User.Error", message, popups));
    }
    EXPECT_TRUE(sink.waitForPopups(3));
}

TEST(PopupThread, WithoutPopupSecondsOnlyTheSoundPlays) {
    RecordingSink sink;
    PopupThread thread(sink, 1ms);
    thread.start();
    thread.add(event("User.Error", "first", settings(0, "/sounds/alert.wav")));
    thread.add(event("Local7.Debug", "second", settings(0, "/sounds/alert.wav")));
    ASSERT_TRUE(sink.waitForSounds(2));
    thread.stop();
    thread.join();
    EXPECT_EQ(sink.sounds(), (std::vector<QString>{"/sounds/alert.wav", "/sounds/alert.wav"}));
    EXPECT_TRUE(sink.messages().empty());
}

TEST(PopupThread, StopsWhileAPopupIsOpen) {
    RecordingSink sink;
    PopupThread thread(sink, 1ms);
    thread.start();
    thread.add(event("User.Error", "never closed", settings(5, QString())));
    thread.add(event("User.Error", "never shown", settings(5, QString())));
    ASSERT_TRUE(sink.waitForPopups(1));
    thread.stop();
    thread.join();
    EXPECT_EQ(sink.messages(), std::vector<std::string>{"never closed"});
}

TEST(PopupThread, TheQueueIsBoundedAndCountsWhatItDrops) {
    RecordingSink sink;
    sink.releaseAtOnce = true;
    PopupThread thread(sink, 1ms, 3);
    const auto popups = settings(5, QString());
    std::vector<bool> taken;
    for (const char* message : {"1", "2", "3", "4", "5"}) {
        taken.push_back(thread.add(event("User.Error", message, popups)));
    }
    EXPECT_EQ(taken, (std::vector<bool>{true, true, true, false, false}));
    EXPECT_EQ(thread.queued(), 3u);
    EXPECT_EQ(thread.dropped(), 2u);

    // Room again once the thread has taken them; the count stays.
    thread.start();
    ASSERT_TRUE(sink.waitForPopups(3));
    EXPECT_EQ(sink.messages(), (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_TRUE(thread.add(event("User.Error", "6", popups)));
    ASSERT_TRUE(sink.waitForPopups(4));
    EXPECT_EQ(thread.dropped(), 2u);
}

struct ChoiceCase {
    const char* name;
    const char* priority;
    QStringList list;
    bool chosen;
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class PopupChoice : public ::testing::TestWithParam<ChoiceCase> {};

// A severity is chosen when an element of the list contains its name, "Information" standing for
// Informational; the same rule picks popups and sounds.
TEST_P(PopupChoice, FollowsTheNamesInTheList) {
    const ChoiceCase& c = GetParam();
    PopupSettings s;
    s.iPopupEvents = 5;
    s.popupSound = "/sounds/alert.wav";
    s.popupDisplayArray = c.list;
    s.popupPlayArray = c.list;
    const Severity severity = EventRow("1", c.priority, "h", "m").severity();
    EXPECT_EQ(s.wantsPopup(severity), c.chosen);
    EXPECT_EQ(s.wantsSound(severity), c.chosen);
}

INSTANTIATE_TEST_SUITE_P(
    Lists, PopupChoice,
    ::testing::Values(
        ChoiceCase{"UnknownNotListed", "Unknown", {"Emergency", "Informational", "Debug"}, false},
        ChoiceCase{"UnknownListed", "Unknown", {"Debug", "Unknown"}, true},
        ChoiceCase{"InformationalByItsTitle", "Local7.Informational", {"Informational"}, true},
        ChoiceCase{"InformationalByShortName", "Local7.Informational", {"Information"}, true},
        ChoiceCase{"ElementContainingTheName", "Kernel.Error", {"Error and worse"}, true},
        ChoiceCase{"CaseMatters", "Kernel.Error", {"error"}, false},
        ChoiceCase{"EmptyList", "Kernel.Emergency", {}, false}),
    test::NameOf{});

TEST(PopupChoice, NoPopupWithoutSecondsAndNoSoundWithoutAFile) {
    PopupSettings s;
    s.popupDisplayArray = kAllSeverities;
    s.popupPlayArray = kAllSeverities;
    EXPECT_FALSE(s.wantsPopup(Severity::Emergency));
    EXPECT_FALSE(s.wantsSound(Severity::Emergency));
}

} // namespace
} // namespace kp
