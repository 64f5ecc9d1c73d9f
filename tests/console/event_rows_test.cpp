/*
 * Checks EventRow, a value of four texts (date, priority, host, message) whose severity comes from
 * the priority text, and EventRows, an ordered list of rows. Rows compare field by field, so the
 * boundaries between fields matter. Copies keep their own texts, and an all-empty row equals a
 * default one. In EventRows, pushTop puts a row above all the others, and appendBottom moves a
 * whole list below the existing rows and leaves the source empty. find returns a position that
 * erase then takes out.
 */
#include "core/EventRows.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kp {
namespace {

TEST(EventRow, KeepsItsFourTextsAndFindsItsSeverity) {
    const EventRecord record{"1796644800", "Alert.Debug", "10.0.0.7", "disk full, retrying"};
    EventRow row(record);
    EXPECT_EQ(row.toRecord(), record);
    EXPECT_EQ(row.severity(), Severity::Alert); // the facility name wins, as the lookup says

    EventRow copy = row;
    EXPECT_EQ(copy, row);
    EXPECT_EQ(copy.message(), "disk full, retrying");
    row = EventRow("1", "Unknown", "h", "m");
    EXPECT_EQ(copy.toRecord(), record); // the copy owns its texts
    EXPECT_NE(copy, row);

    EventRow empty("", "", "", "");
    EXPECT_EQ(empty, EventRow());
    EXPECT_EQ(empty.severity(), Severity::Unknown);
    EXPECT_TRUE(empty.date().empty() && empty.message().empty());
}

TEST(EventRow, FieldBoundariesAreExact) {
    // Equal concatenations with different boundaries are different events.
    EXPECT_NE(EventRow("12", "3", "h", "m"), EventRow("1", "23", "h", "m"));
    EXPECT_NE(EventRow("1", "Kernel.Notice", "host", "ab"), EventRow("1", "Kernel.Notice", "hosta", "b"));
}

std::vector<std::string> messages(const EventRows& rows) {
    std::vector<std::string> out;
    for (const EventRow& row : rows) {
        out.emplace_back(row.message());
    }
    return out;
}

// Fixes every field except the message, so rows built here differ only by it and find matches on
// the message alone.
EventRow event(const char* message) {
    return EventRow("1", "User.Notice", "h", message);
}

TEST(EventRows, NewRowsGoOnTopAndOlderOnesBelow) {
    EventRows rows;
    rows.pushTop(event("b"));
    rows.pushTop(event("c"));
    EventRows older;
    older.pushTop(event("x"));
    // "a" is pushed on top last, so it comes before "x", and the moved list keeps that order below
    // "c" and "b".
    older.pushTop(event("a"));
    rows.appendBottom(std::move(older));
    EXPECT_EQ(messages(rows), (std::vector<std::string>{"c", "b", "a", "x"}));
    // After the move the source list is left empty rather than holding copies.
    EXPECT_TRUE(older.empty());

    EventRows fresh;
    fresh.appendBottom(std::move(rows));
    EXPECT_EQ(messages(fresh), (std::vector<std::string>{"c", "b", "a", "x"}));
}

TEST(EventRows, FindAndEraseTakeOneOfEqualRows) {
    EventRows rows;
    for (const char* m : {"a", "dup", "b", "dup", "c"}) {
        rows.pushBottom(event(m));
    }
    // Both "dup" rows are equal, so find gives one position and erase removes just that row; the
    // other rows keep their order.
    auto found = rows.find(event("dup"));
    ASSERT_TRUE(found.has_value());
    rows.erase(*found);
    EXPECT_EQ(messages(rows), (std::vector<std::string>{"a", "dup", "b", "c"}));
    EXPECT_FALSE(rows.find(event("zzz")).has_value());
}

} // namespace
} // namespace kp
