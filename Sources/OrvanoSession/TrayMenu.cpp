#include "OrvanoSession/TrayMenu.hpp"

#include <algorithm>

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

std::string statusLine(const AgentView& view) {
    if (!view.reachable) {
        return "The Orvano agent is not running: sudo systemctl start orvano-agent";
    }
    std::string line = view.percent >= 0 ? std::to_string(view.percent) + " %" : std::string();
    const std::string reason = boundedText(view.reason, maxStatusBytes);
    if (!reason.empty()) {
        line += line.empty() ? reason : " · " + reason;
    }
    return line.empty() ? std::string("Orvano") : line;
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
        entry.label = "Limit " + std::to_string(limit) + " %";
        entry.radio = true;
        entry.checked = view.reachable && view.limit == limit;
        entry.enabled = canSetLimit;
        entry.action = MenuAction::setLimit;
        entry.limit = limit;
        menu.push_back(entry);
    }
    menu.push_back(separator(firstSeparatorId + 1));

    MenuEntry topUp;
    topUp.id = topUpId;
    if (view.session == "topUp") {
        topUp.label = "Stop top-up";
        topUp.action = MenuAction::cancelSession;
        topUp.enabled = view.reachable;
    } else {
        topUp.label = "Top up to 100 % now";
        topUp.action = MenuAction::startTopUp;
        topUp.enabled = view.reachable && view.session.empty() && view.limit < 100;
    }
    menu.push_back(topUp);

    MenuEntry calibrate;
    calibrate.id = calibrateId;
    if (view.session == "calibration") {
        calibrate.label = "Stop calibration";
        calibrate.action = MenuAction::cancelSession;
        calibrate.enabled = view.reachable;
    } else {
        calibrate.label = "Calibrate";
        calibrate.action = MenuAction::startCalibration;
        calibrate.enabled = view.reachable && view.session.empty();
    }
    menu.push_back(calibrate);
    menu.push_back(separator(firstSeparatorId + 2));

    MenuEntry open;
    open.id = openId;
    open.label = "Open Orvano";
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
