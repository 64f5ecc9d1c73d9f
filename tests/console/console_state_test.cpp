#include "CaseName.h"
#include "core/ConsoleState.h"

#include <nlohmann/json.hpp>

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <numeric>

namespace kp {
namespace {

using Notification = QMap<QString, QString>;

Notification notification(const QString& type, const QString& priority, const QString& message = "m") {
    return {{"Type", type},
            {"Date", "1796644800"},
            {"Priority", priority},
            {"Host", "10.0.0.7"},
            {"Message", message}};
}

std::int64_t total(const ConsoleState& state) {
    return std::accumulate(state.counters().begin(), state.counters().end(), std::int64_t{0});
}

TEST(ConsoleState, WithoutADocumentStartsWithTheDefaults) {
    ConsoleState state;
    state.loadSettings(std::nullopt);
    EXPECT_EQ(state.levels(), (SeverityLevels{2, 2, 2, 1, 1, 1, 0, 0, 0}));
    EXPECT_EQ(state.iPopupEvents(), 0);
    EXPECT_TRUE(state.popupSound().isEmpty());
    EXPECT_TRUE(state.popupDisplayArray().isEmpty() && state.popupPlayArray().isEmpty());
    EXPECT_TRUE(state.newDateFormat().isEmpty() && state.oldDateFormat().isEmpty());
    EXPECT_EQ(total(state), 0);

    QSignalSpy popups(&state, &ConsoleState::eventForPopup);
    state.syslogNotify(notification("Set", "Kernel.Emergency"));
    EXPECT_EQ(popups.count(), 0); // nothing is queued when neither popups nor a sound are configured
}

TEST(ConsoleState, TakesItsFieldsFromTheDocument) {
    ConsoleState state;
    const auto document = nlohmann::json::parse(R"({
        "severityEmergency": 0, "severityAlerting": 1, "severityCritical": 2, "severityDebug": 2,
        "popupEvents": 5, "popupSound": "/usr/share/sounds/alert.oga",
        "popupDisplayArray": ["Emergency", "Alert"], "popupPlayArray": ["Debug"],
        "dateFormat": "yyyy-MM-dd hh:mm:ss AM/PM"})");
    state.loadSettings(document);
    // Keys the document lacks read as 0, not as the defaults.
    EXPECT_EQ(state.levels(), (SeverityLevels{0, 1, 2, 0, 0, 0, 0, 2, 0}));
    EXPECT_EQ(state.iPopupEvents(), 5);
    EXPECT_EQ(state.popupSound(), "/usr/share/sounds/alert.oga");
    EXPECT_EQ(state.popupDisplayArray(), (QStringList{"Emergency", "Alert"}));
    EXPECT_EQ(state.popupPlayArray(), QStringList{"Debug"});
    EXPECT_EQ(state.oldDateFormat(), "yyyy-MM-dd hh:mm:ss AM/PM");
    EXPECT_EQ(state.newDateFormat(), state.oldDateFormat());

    state.setDateFormat("dd.MM.yyyy HH:mm");
    EXPECT_EQ(state.oldDateFormat(), "yyyy-MM-dd hh:mm:ss AM/PM");
    EXPECT_EQ(state.newDateFormat(), "dd.MM.yyyy HH:mm");
}

struct NotificationCase {
    const char* name;
    std::vector<Notification> notifications;
    SeverityCounts counters;
    std::vector<QString> messages; // top first
};

void PrintTo(const NotificationCase& c, std::ostream* os) {
    *os << c.name;
}

class StoreNotificationTest : public ::testing::TestWithParam<NotificationCase> {};

TEST_P(StoreNotificationTest, MovesCountersAndRows) {
    ConsoleState state;
    for (const auto& n : GetParam().notifications) {
        state.syslogNotify(n);
    }
    EXPECT_EQ(state.counters(), GetParam().counters);
    std::vector<QString> messages;
    for (const EventRow& row : state.rows()) {
        messages.push_back(QString::fromStdString(std::string(row.message())));
    }
    EXPECT_EQ(messages, GetParam().messages);
}

INSTANTIATE_TEST_SUITE_P(
    Table, StoreNotificationTest,
    ::testing::Values(
        NotificationCase{"SetAlertDebugRaisesAlertOnly",
                         {notification("Set", "Alert.Debug")},
                         {0, 1, 0, 0, 0, 0, 0, 0, 0},
                         {"m"}},
        NotificationCase{"RemoveLowersItAgain",
                         {notification("Set", "Alert.Debug"), notification("Remove", "Alert.Debug")},
                         {0, 0, 0, 0, 0, 0, 0, 0, 0},
                         {}},
        NotificationCase{"NewestOnTop",
                         {notification("Set", "User.Error", "first"),
                          notification("Set", "Unknown", "second"),
                          notification("Set", "Loacl1.Informational", "third")},
                         {0, 0, 0, 1, 0, 0, 1, 0, 1},
                         {"third", "second", "first"}},
        NotificationCase{"UnknownTypeChangesNothing",
                         {notification("Set", "User.Error"), notification("Reset", "User.Error"),
                          notification("", "User.Error"), notification("set", "User.Error")},
                         {0, 0, 0, 1, 0, 0, 0, 0, 0},
                         {"m"}},
        // A removal the console never saw (the row is not listed) must not drive a count below
        // what the list holds.
        NotificationCase{
            "RemoveOfAnEventNotHeldChangesNothing",
            {notification("Set", "User.Error", "kept"), notification("Remove", "User.Error", "other")},
            {0, 0, 0, 1, 0, 0, 0, 0, 0},
            {"kept"}},
        NotificationCase{"RemoveTakesOneOfTwoEqualEvents",
                         {notification("Set", "Kernel.Warning"), notification("Set", "Kernel.Warning"),
                          notification("Remove", "Kernel.Warning")},
                         {0, 0, 0, 0, 1, 0, 0, 0, 0},
                         {"m"}}),
    test::NameOf{});

TEST(ConsoleState, QueuesNewEventsForPopupsWhenPopupsOrASoundAreSet) {
    struct Case {
        std::int64_t popupEvents;
        QString sound;
        bool queued;
    };
    for (const Case& c : {Case{0, "", false}, Case{0, "/usr/share/sounds/bell.oga", true}, Case{5, "", true},
                          Case{-1, "", false}}) {
        ConsoleState state;
        state.setPopupFields(c.popupEvents, c.sound, {}, {});
        QSignalSpy popups(&state, &ConsoleState::eventForPopup);
        state.syslogNotify(notification("Set", "Local7.Debug", "popup"));
        state.syslogNotify(notification("Remove", "Local7.Debug", "popup"));
        ASSERT_EQ(popups.count(), c.queued ? 1 : 0) << c.popupEvents << " " << c.sound.toStdString();
        if (c.queued) {
            EXPECT_EQ(popups.at(0).at(0).value<EventRow>().message(), "popup");
        }
    }
}

TEST(ConsoleState, AnnouncesRowChangesForATableModel) {
    ConsoleState state;
    QSignalSpy aboutToAdd(&state, &ConsoleState::rowsAboutToBeAdded);
    QSignalSpy aboutToRemove(&state, &ConsoleState::rowAboutToBeRemoved);
    std::size_t sizeSeenBeforeAdding = 99;
    QObject::connect(&state, &ConsoleState::rowsAboutToBeAdded, &state,
                     [&](int, int) { sizeSeenBeforeAdding = state.rows().size(); });

    state.syslogNotify(notification("Set", "User.Error", "live"));
    EXPECT_EQ(sizeSeenBeforeAdding, 0u);
    EventRows loaded;
    loaded.pushBottom(EventRow("1", "User.Notice", "h", "old1"));
    loaded.pushBottom(EventRow("1", "User.Notice", "h", "old2"));
    state.addLoadedRows(std::move(loaded));
    state.syslogNotify(notification("Remove", "User.Error", "live"));

    ASSERT_EQ(aboutToAdd.count(), 2);
    EXPECT_EQ(aboutToAdd.at(0), (QList<QVariant>{0, 0}));
    EXPECT_EQ(aboutToAdd.at(1), (QList<QVariant>{1, 2})); // loaded rows go below the live one
    ASSERT_EQ(aboutToRemove.count(), 1);
    EXPECT_EQ(aboutToRemove.at(0).at(0).toInt(), 0);
    EXPECT_EQ(state.counter(Severity::Notice), 2);
    EXPECT_EQ(state.counter(Severity::Error), 0);

    state.removeRowAt(1);
    EXPECT_EQ(state.counter(Severity::Notice), 1);
    EXPECT_EQ(state.rows().at(0).message(), "old1");
}

} // namespace
} // namespace kp
