// Rows follow a new list in place: which keep their widget and get new
// texts, which are added and which go, for the schedule list's rows.

#include "OrvanoApp/KeyedRows.hpp"

#include <gtest/gtest.h>

#include "OrvanoApp/BatteryView.hpp"

namespace orvano {
namespace {

ScheduleRow row(const char* id, const char* title = "07:00 · Every day") {
    return ScheduleRow{id, title, "Desk mode", true};
}

TEST(KeyedRows, SaysWhichRowsToUpdateInsertAndRemove) {
    struct Case {
        const char* name;
        std::vector<ScheduleRow> shown;
        std::vector<ScheduleRow> next;
        KeyedChange expected;
    };
    const Case cases[] = {
        {"no change", {row("a"), row("b")}, {row("a"), row("b")}, {}},
        {"one title change",
         {row("a"), row("b")},
         {row("a"), row("b", "08:00 · Weekends")},
         {.updated = {1}}},
        {"an insert in the middle",
         {row("a"), row("c")},
         {row("a"), row("b"), row("c")},
         {.inserted = {1}}},
        {"a removal", {row("a"), row("b"), row("c")}, {row("a"), row("c")}, {.removed = {"b"}}},
        {"a reorder",
         {row("a"), row("b"), row("c")},
         {row("c"), row("a"), row("b")},
         {.reordered = true}},
        {"everything replaced",
         {row("a")},
         {row("b"), row("c")},
         {.inserted = {0, 1}, .removed = {"a"}}},
        {"from nothing", {}, {row("a")}, {.inserted = {0}}},
        {"a repeated key counts once", {}, {row("a"), row("a", "other")}, {.inserted = {0}}},
    };
    for (const auto& c : cases) {
        const auto change = keyedChange(c.shown, c.next, [](const ScheduleRow& r) { return r.id; });
        EXPECT_EQ(change.updated, c.expected.updated) << c.name;
        EXPECT_EQ(change.inserted, c.expected.inserted) << c.name;
        EXPECT_EQ(change.removed, c.expected.removed) << c.name;
        EXPECT_EQ(change.reordered, c.expected.reordered) << c.name;
        EXPECT_EQ(change.empty(), c.expected.empty()) << c.name;
    }
}

}  // namespace
}  // namespace orvano
