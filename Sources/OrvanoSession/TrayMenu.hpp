#pragma once

// The tray icon's menu for one state of the agent: which entries, their
// labels, which are sensitive and which radio item is on, and what a click
// on each does. Pure; DbusMenu serves it and TrayActions carries clicks out.
//
// Entry ids are stable for what an entry means, so that a click that
// crosses a change of state lands on the entry the user saw or on nothing:
// a limit preset's id is limitIdBase + its limit (the custom value too), the
// others are fixed below limitIdBase.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvano {

// What the menu needs of org.orvano.Agent1's properties.
struct AgentView {
    bool reachable = false;          // the agent's name has an owner and its properties came
    std::int64_t limit = 80;         // the stored limit, %
    std::int64_t limitInForce = -1;  // -1 when nothing is held
    std::int64_t percent = -1;       // -1 when unknown
    bool pluggedIn = false;
    std::string helperStatus;  // "" when the helper does not answer
    std::string reason;        // one sentence: the state, or why nothing is controlled
    std::string session;       // "", "topUp" or "calibration"
    std::string calibrationPhase;
    std::vector<std::string> managedSettings;  // keys the administrator's policy locks
    std::string adaptiveSummary;               // adaptive charging's sentence; "" when it is off
    bool operator==(const AgentView&) const = default;
};

enum class MenuAction { none, setLimit, startTopUp, startCalibration, cancelSession, openWindow };

struct MenuEntry {
    std::int32_t id = 0;
    bool separator = false;
    std::string label;  // dbusmenu form: a literal underscore doubled
    bool enabled = true;
    bool radio = false;  // a radio item; `checked` is its state
    bool checked = false;
    std::string iconName;  // freedesktop icon name, or empty
    MenuAction action = MenuAction::none;
    std::int64_t limit = 0;  // for setLimit
    bool operator==(const MenuEntry&) const = default;
};

inline constexpr std::int32_t statusId = 1;
inline constexpr std::int32_t topUpId = 2;
inline constexpr std::int32_t calibrateId = 3;
inline constexpr std::int32_t openId = 4;
inline constexpr std::int32_t adaptiveId = 5;
inline constexpr std::int32_t firstSeparatorId = 10;  // 10, 11, 12
inline constexpr std::int32_t limitIdBase = 1000;

// The limits offered whatever is stored; a stored limit that is none of
// these is offered beside them.
inline constexpr std::int64_t limitPresets[] = {60, 80, 100};

// The entries top to bottom (the menu's root, id 0, holds them).
std::vector<MenuEntry> trayMenu(const AgentView& view);

// The entry with `id` in `menu`, if any.
const MenuEntry* findEntry(const std::vector<MenuEntry>& menu, std::int32_t id);

// `text` cut to at most `maxBytes` without splitting a UTF-8 sequence, with
// "…" when cut.
std::string boundedText(std::string_view text, std::size_t maxBytes);

}  // namespace orvano
