// Rows follow a new list in place: which keep their widget and get new
// texts, which are added and which go, for the schedule list's rows.

#include "OrvanoApp/KeyedRows.hpp"

#include <gtest/gtest.h>

#include "OrvanoApp/BatteryView.hpp"

namespace orvano {
namespace {

// Every row has the same mode and flag, so only the id and title differ between cases. The id is
// the key.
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
    // updated and inserted are indexes into the next list, and removed holds keys. Any change in
    // the order of kept keys sets reordered and leaves the three lists empty. A repeated key is
    // inserted only once.
    const Case cases[] = {
        {"no change", {row("a"), row("b")}, {row("a"), row("b")}, {{}, {}, {}, false}},
        {"one title change",
         {row("a"), row("b")},
         {row("a"), row("b", "08:00 · Weekends")},
         {{1}, {}, {}, false}},
        {"an insert in the middle",
         {row("a"), row("c")},
         {row("a"), row("b"), row("c")},
         {{}, {1}, {}, false}},
        {"a removal", {row("a"), row("b"), row("c")}, {row("a"), row("c")}, {{}, {}, {"b"}, false}},
        {"a reorder",
         {row("a"), row("b"), row("c")},
         {row("c"), row("a"), row("b")},
         {{}, {}, {}, true}},
        {"everything replaced", {row("a")}, {row("b"), row("c")}, {{}, {0, 1}, {"a"}, false}},
        {"from nothing", {}, {row("a")}, {{}, {0}, {}, false}},
        {"a repeated key counts once", {}, {row("a"), row("a", "other")}, {{}, {0}, {}, false}},
    };
    for (const auto& c : cases) {
        // Rows are matched by id alone. A title change under the same id counts as an update.
        const auto change = keyedChange(c.shown, c.next, [](const ScheduleRow& r) { return r.id; });
        EXPECT_EQ(change.updated, c.expected.updated) << c.name;
        EXPECT_EQ(change.inserted, c.expected.inserted) << c.name;
        EXPECT_EQ(change.removed, c.expected.removed) << c.name;
        EXPECT_EQ(change.reordered, c.expected.reordered) << c.name;
        // empty() is checked against the empty() of the expected change, which is true only for
        // the case with no change.
        EXPECT_EQ(change.empty(), c.expected.empty()) << c.name;
    }
}

}  // namespace
}  // namespace orvano
