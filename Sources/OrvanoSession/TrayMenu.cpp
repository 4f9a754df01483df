#include "OrvanoSession/TrayMenu.hpp"

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "OrvanoApp/StateWords.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/Units.hpp"

namespace orvano {

namespace {

// A status sentence longer than this is the agent's fault; the menu stays a
// menu.
constexpr std::size_t maxStatusBytes = 200;

// dbusmenu takes an underscore as the mnemonic mark; a literal one is
// written twice.
std::string menuLabel(std::string_view text) {
    std::string label;
    for (char c : text) {
        label += c;
        if (c == '_') {
            label += '_';
        }
    }
    return label;
}

// The window's words: the charge, then what the battery does and why.
std::string statusLine(const AgentView& view) {
    if (!view.reachable) {
        return _("The charge limit service is not running");
    }
    std::string line = view.percent >= 0 ? percentText(view.percent) : std::string();
    ChargeState state;
    state.helperStatus = view.helperStatus;
    state.session = view.session;
    state.calibrationPhase = view.calibrationPhase;
    state.pluggedIn = view.pluggedIn;
    state.held = view.limitInForce >= 0 ? view.limitInForce : view.limit;
    state.reason = view.reason;
    const std::string sentence = boundedText(chargeStateSentence(state), maxStatusBytes);
    if (!sentence.empty()) {
        line += line.empty() ? sentence : " · " + sentence;
    }
    return line.empty() ? std::string(_("Orvano")) : line;
}

// "Desk · 60 %", as the window's mode buttons say; any other limit is
// "Custom · 75 %".
std::string limitLabel(std::int64_t limit) {
    const std::string percent = percentText(limit);
    switch (limit) {
        case 60:
            return fill(_("Desk · {}"), {percent});
        case 80:
            return fill(_("Normal · {}"), {percent});
        case 100:
            return fill(_("Travel · {}"), {percent});
        default:
            return fill(_("Custom · {}"), {percent});
    }
}

bool managed(const AgentView& view, std::string_view key) {
    return std::find(view.managedSettings.begin(), view.managedSettings.end(), key) !=
           view.managedSettings.end();
}

MenuEntry separator(std::int32_t id) {
    MenuEntry entry;
    entry.id = id;
    entry.separator = true;
    return entry;
}

// The entry of one kind of session: while that session runs it stops it;
// otherwise it starts one when the agent is reachable, no session runs and
// `canStart` holds.
MenuEntry sessionEntry(const AgentView& view, std::int32_t id, std::string_view session,
                       std::string stopLabel, std::string startLabel, MenuAction start,
                       bool canStart) {
    MenuEntry entry;
    entry.id = id;
    if (view.session == session) {
        entry.label = std::move(stopLabel);
        entry.action = MenuAction::cancelSession;
        entry.enabled = view.reachable;
    } else {
        entry.label = std::move(startLabel);
        entry.action = start;
        entry.enabled = view.reachable && view.session.empty() && canStart;
    }
    return entry;
}

}  // namespace

std::string boundedText(std::string_view text, std::size_t maxBytes) {
    if (text.size() <= maxBytes) {
        return std::string(text);
    }
    std::size_t end = maxBytes;
    // Back off continuation bytes (10xxxxxx) so no sequence is split.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) {
        --end;
    }
    return std::string(text.substr(0, end)) + "…";
}

std::vector<MenuEntry> trayMenu(const AgentView& view) {
    std::vector<MenuEntry> menu;
    MenuEntry status;
    status.id = statusId;
    status.label = menuLabel(statusLine(view));
    status.enabled = false;
    menu.push_back(status);
    // What adaptive charging will do, under the state, while it is on.
    if (view.reachable && !view.adaptiveSummary.empty()) {
        MenuEntry adaptive;
        adaptive.id = adaptiveId;
        adaptive.label = menuLabel(boundedText(view.adaptiveSummary, maxStatusBytes));
        adaptive.enabled = false;
        menu.push_back(adaptive);
    }
    menu.push_back(separator(firstSeparatorId));

    std::vector<std::int64_t> limits(std::begin(limitPresets), std::end(limitPresets));
    if (view.reachable && std::find(limits.begin(), limits.end(), view.limit) == limits.end()) {
        limits.push_back(view.limit);
        std::sort(limits.begin(), limits.end());
    }
    const bool canSetLimit = view.reachable && !managed(view, "limit");
    for (std::int64_t limit : limits) {
        MenuEntry entry;
        entry.id = limitIdBase + static_cast<std::int32_t>(std::clamp<std::int64_t>(limit, 0, 100));
        entry.label = menuLabel(limitLabel(limit));
        entry.radio = true;
        entry.checked = view.reachable && view.limit == limit;
        entry.enabled = canSetLimit;
        entry.action = MenuAction::setLimit;
        entry.limit = limit;
        menu.push_back(entry);
    }
    menu.push_back(separator(firstSeparatorId + 1));

    menu.push_back(sessionEntry(view, topUpId, "topUp", _("Stop top-up"),
                                fill(_("Top up to {} now"), {percentText(100)}),
                                MenuAction::startTopUp, view.limit < 100));
    menu.push_back(sessionEntry(view, calibrateId, "calibration", _("Stop calibration"),
                                _("Calibrate"), MenuAction::startCalibration, true));
    menu.push_back(separator(firstSeparatorId + 2));

    MenuEntry open;
    open.id = openId;
    open.label = _("Open Orvano");
    open.iconName = "org.orvano.Orvano";
    open.action = MenuAction::openWindow;
    menu.push_back(open);
    return menu;
}

const MenuEntry* findEntry(const std::vector<MenuEntry>& menu, std::int32_t id) {
    for (const auto& entry : menu) {
        if (entry.id == id) {
            return &entry;
        }
    }
    return nullptr;
}

}  // namespace orvano
