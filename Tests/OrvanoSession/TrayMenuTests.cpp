// The tray menu for a table of the agent's states, each menu drawn as lines:
// "---" a separator, "~" an insensitive entry, "(•)"/"( )" a radio item on or
// off, "→ action" what a click does.

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "OrvanoSession/TrayMenu.hpp"

namespace orvano {
namespace {

// Renders a click's effect as a suffix, so one line carries both label and action. setLimit
// appends the entry's own limit, so each preset's target is checked too; none adds nothing, so
// inert entries show only their label.
std::string actionName(const MenuEntry& entry) {
    switch (entry.action) {
        case MenuAction::setLimit:
            return " → limit " + std::to_string(entry.limit);
        case MenuAction::startTopUp:
            return " → top-up";
        case MenuAction::startCalibration:
            return " → calibrate";
        case MenuAction::cancelSession:
            return " → cancel";
        case MenuAction::openWindow:
            return " → window";
        case MenuAction::none:
            break;
    }
    return "";
}

// Builds each line in a fixed order: the "~" for a disabled entry, then the radio mark, then label
// and action. So "~(•) Normal…" means a disabled radio that is checked. A separator becomes "---"
// and skips the rest, so its label and flags are never compared.
std::vector<std::string> drawn(const std::vector<MenuEntry>& menu) {
    std::vector<std::string> lines;
    for (const auto& entry : menu) {
        if (entry.separator) {
            lines.push_back("---");
            continue;
        }
        std::string line = entry.enabled ? "" : "~";
        if (entry.radio) {
            line += entry.checked ? "(•) " : "( ) ";
        }
        lines.push_back(line + entry.label + actionName(entry));
    }
    return lines;
}

// The baseline every case starts from: the agent is reachable, the limit is set and in force at
// 80, the adapter is plugged in and the charge is held at 64 %.
AgentView heldAt80() {
    AgentView view;
    view.reachable = true;
    view.limit = 80;
    view.limitInForce = 80;
    view.percent = 64;
    view.pluggedIn = true;
    view.helperStatus = "holding";
    view.reason = "Held at 80 % — charging paused";
    return view;
}

// The name is streamed into the failure message, so a mismatch says which row broke.
struct Case {
    const char* name;
    AgentView view;
    std::vector<std::string> lines;
};

// Takes the view by value, so only the copy of heldAt80() is changed and each case stays
// independent of the others.
AgentView with(AgentView view, const std::function<void(AgentView&)>& change) {
    change(view);
    return view;
}

TEST(TrayMenu, ShowsTheAgentsState) {
    // This tail is shared by every reachable case with no session running: both session actions
    // are enabled and the window entry comes last. Percent labels use a narrow no-break space,
    // U+202F, before the sign.
    const std::vector<std::string> sessionsIdle = {"---", "Top up to 100\u202F% now → top-up",
                                                   "Calibrate → calibrate", "---",
                                                   "Open Orvano → window"};
    // head is taken by value, so appending the tail never alters the caller's list.
    auto joined = [](std::vector<std::string> head, const std::vector<std::string>& tail) {
        head.insert(head.end(), tail.begin(), tail.end());
        return head;
    };
    // Each case spells out every line in order, so an added, dropped or reordered entry fails as
    // surely as a changed label.
    const Case cases[] = {
        {"no agent",
         AgentView{},
         {"~The charge limit service is not running", "---", "~( ) Desk · 60\u202F% → limit 60",
          "~( ) Normal · 80\u202F% → limit 80", "~( ) Travel · 100\u202F% → limit 100", "---",
          "~Top up to 100\u202F% now → top-up", "~Calibrate → calibrate", "---",
          "Open Orvano → window"}},
        {"held at a preset", heldAt80(),
         joined({"~64\u202F% · Held at 80\u202F% — charging paused", "---",
                 "( ) Desk · 60\u202F% → limit 60", "(•) Normal · 80\u202F% → limit 80",
                 "( ) Travel · 100\u202F% → limit 100"},
                sessionsIdle)},
        {"a custom limit sits among the presets",
         with(heldAt80(), [](AgentView& v) { v.limit = 75; }),
         joined({"~64\u202F% · Held at 80\u202F% — charging paused", "---",
                 "( ) Desk · 60\u202F% → limit 60", "(•) Custom · 75\u202F% → limit 75",
                 "( ) Normal · 80\u202F% → limit 80", "( ) Travel · 100\u202F% → limit 100"},
                sessionsIdle)},
        {"during a top-up: its purpose, not the helper's state",
         with(heldAt80(), [](AgentView& v) { v.session = "topUp"; }),
         {"~64\u202F% · Charging to 100\u202F% for a top-up", "---",
          "( ) Desk · 60\u202F% → limit 60", "(•) Normal · 80\u202F% → limit 80",
          "( ) Travel · 100\u202F% → limit 100", "---", "Stop top-up → cancel",
          "~Calibrate → calibrate", "---", "Open Orvano → window"}},
        {"a top-up waiting for the adapter",
         with(heldAt80(),
              [](AgentView& v) {
                  v.session = "topUp";
                  // With the adapter out, the status line asks for the adapter instead of saying
                  // that charging is under way.
                  v.pluggedIn = false;
              }),
         {"~64\u202F% · Top-up waiting: plug in the adapter to charge to 100\u202F%", "---",
          "( ) Desk · 60\u202F% → limit 60", "(•) Normal · 80\u202F% → limit 80",
          "( ) Travel · 100\u202F% → limit 100", "---", "Stop top-up → cancel",
          "~Calibrate → calibrate", "---", "Open Orvano → window"}},
        {"during a calibration",
         with(heldAt80(),
              [](AgentView& v) {
                  v.session = "calibration";
                  v.calibrationPhase = "holdFull";
              }),
         {"~64\u202F% · Calibrating the battery: holding at full", "---",
          "( ) Desk · 60\u202F% → limit 60", "(•) Normal · 80\u202F% → limit 80",
          "( ) Travel · 100\u202F% → limit 100", "---", "~Top up to 100\u202F% now → top-up",
          "Stop calibration → cancel", "---", "Open Orvano → window"}},
        {"the limit locked by policy",
         with(heldAt80(),
              [](AgentView& v) {
                  // "limit" is among the managed settings, so the expected presets are insensitive
                  // yet keep their checked state, while the session actions stay enabled.
                  v.managedSettings = {"sailing", "limit"};
              }),
         joined({"~64\u202F% · Held at 80\u202F% — charging paused", "---",
                 "~( ) Desk · 60\u202F% → limit 60", "~(•) Normal · 80\u202F% → limit 80",
                 "~( ) Travel · 100\u202F% → limit 100"},
                sessionsIdle)},
        {"nothing to top up at 100 %",
         with(heldAt80(),
              [](AgentView& v) {
                  v.limit = 100;
                  v.limitInForce = 100;
                  // With percent at -1 the expected status line has no percentage prefix. With
                  // limit 100 the top-up is insensitive, as there is nothing above the limit to
                  // charge to.
                  v.percent = -1;
                  v.helperStatus = "charging";
              }),
         {"~Charging to 100\u202F%", "---", "( ) Desk · 60\u202F% → limit 60",
          "( ) Normal · 80\u202F% → limit 80", "(•) Travel · 100\u202F% → limit 100", "---",
          "~Top up to 100\u202F% now → top-up", "Calibrate → calibrate", "---",
          "Open Orvano → window"}},
        {"adaptive charging's plan under the state",
         with(heldAt80(), [](AgentView& v) { v.adaptiveSummary = "Holding at 80 % until 05:40"; }),
         joined({"~64\u202F% · Held at 80\u202F% — charging paused", "~Holding at 80 % until 05:40",
                 "---", "( ) Desk · 60\u202F% → limit 60", "(•) Normal · 80\u202F% → limit 80",
                 "( ) Travel · 100\u202F% → limit 100"},
                sessionsIdle)},
        {"the agent's own sentence where the state has no words; an underscore is no mnemonic",
         with(heldAt80(),
              [](AgentView& v) {
                  // "normal" has no wording of its own in the expected line, so the reason is
                  // shown instead. Its underscore is doubled in the label, so a menu toolkit shows
                  // it literally.
                  v.helperStatus = "normal";
                  v.reason = "No charge_behaviour";
                  v.percent = 5;
              }),
         joined({"~5\u202F% · No charge__behaviour", "---", "( ) Desk · 60\u202F% → limit 60",
                 "(•) Normal · 80\u202F% → limit 80", "( ) Travel · 100\u202F% → limit 100"},
                sessionsIdle)},
    };
    for (const auto& c : cases) {
        // EXPECT rather than ASSERT, so every case is compared and reported even after one fails.
        EXPECT_EQ(drawn(trayMenu(c.view)), c.lines) << c.name;
    }
    AgentView silent = heldAt80();
    silent.percent = -1;
    silent.reason.clear();
    silent.helperStatus.clear();
    // With no percent, no reason and no helper status, the first entry falls back to a fixed
    // label. front() relies on the menu never being empty.
    EXPECT_EQ(trayMenu(silent).front().label, "Nothing is controlled");
}

TEST(TrayMenu, IdsSayWhatAnEntryMeans) {
    AgentView view = heldAt80();
    view.limit = 75;
    const auto menu = trayMenu(view);
    // 75 is the custom value listed beside the three presets. Each entry is found by limitIdBase
    // plus its percent and must carry that same limit, so a click id maps straight back to a
    // target.
    for (std::int64_t limit : {60, 75, 80, 100}) {
        const MenuEntry* entry = findEntry(menu, limitIdBase + static_cast<std::int32_t>(limit));
        ASSERT_NE(entry, nullptr) << limit;
        EXPECT_EQ(entry->limit, limit);
    }
    // Once the custom value is gone, a late click on it lands nowhere.
    EXPECT_EQ(findEntry(trayMenu(heldAt80()), limitIdBase + 75), nullptr);
    // Id 0 matches no entry in this menu.
    EXPECT_EQ(findEntry(menu, 0), nullptr);
    // Ids are unique.
    std::set<std::int32_t> ids;
    for (const auto& entry : menu) {
        // insert returns false in second for an id already seen, so any duplicate fails here.
        EXPECT_TRUE(ids.insert(entry.id).second) << entry.id;
    }
}

TEST(TrayMenu, AnAgentsLongSentenceIsCutWhole) {
    AgentView view = heldAt80();
    view.percent = -1;
    view.helperStatus = "normal";                        // a state the agent's own sentence tells
    view.reason = std::string(199, 'a') + "é and more";  // é straddles byte 200
    const std::string label = trayMenu(view).front().label;
    // The cut lands before the two-byte é rather than inside it, leaving 199 bytes plus an
    // ellipsis, so the label stays valid UTF-8.
    EXPECT_EQ(label, std::string(199, 'a') + "…");
    EXPECT_EQ(boundedText("short", 200), "short");
    // Text exactly at the bound is kept unchanged; "abc" with bound 2 becomes "ab…". So the bound
    // counts bytes before the ellipsis is added.
    EXPECT_EQ(boundedText("ab", 2), "ab");
    EXPECT_EQ(boundedText("abc", 2), "ab…");
}

}  // namespace
}  // namespace orvano
