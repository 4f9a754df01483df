#pragma once

// What a panel shows: one line of text, a freedesktop icon name and a
// tooltip, for `orvanoctl status --bar` and the session's tray item. Pure.

#include <cstdint>
#include <optional>
#include <string>

#include "OrvanoCore/MenuBarIcon.hpp"
#include "OrvanoCore/Protocol.hpp"

namespace orvano {

struct PanelStatus {
    std::string text;         // "80% holding at the target"
    std::string iconName;     // freedesktop battery icon name
    std::string overlayIcon;  // "ac-adapter" when the plug badge is shown, else empty
    std::string tooltip;      // the status line
    std::string statusName;   // the ChargeStatus text value, for styling
    std::optional<std::int64_t> percent;
    bool operator==(const PanelStatus&) const = default;
};

// The icon name for a chosen icon: battery-full/-good/-low/-caution by the
// charge (with -charging while charging), dialog-warning while paused hot,
// battery-missing when no charge is known.
std::string freedesktopIconName(const MenuBarIcon& icon, std::optional<std::int64_t> percent);

// `helper` is the helper's status when it answered; without it the status
// is taken from the adapter alone (normal on the adapter, else onBattery),
// and the tooltip says whether the helper refused us (ClientFailure's
// `refused`) or was not reached at all.
PanelStatus panelStatus(const std::optional<HelperStatus>& helper,
                        std::optional<std::int64_t> percent, bool pluggedIn, bool helperRefused);

// "80% holding at the target [battery-good]"
std::string panelLineText(const PanelStatus& status);
// waybar's custom-module form: text, alt, tooltip, class, percentage.
std::string panelLineJson(const PanelStatus& status);

}  // namespace orvano
