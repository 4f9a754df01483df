/*
 * Maps a charge status and battery level to a system symbol name, a tint and whether the plug
 * badge shows.
 */
#include "OrvanoCore/MenuBarIcon.hpp"

namespace orvano {

namespace {

// Rounds the level to the nearest quarter. For example, 13 to 37 shows the 25 percent symbol and
// 88 or more shows full. An unknown level shows empty.
const char* levelSymbol(std::optional<std::int64_t> percent) {
    if (!percent || *percent <= 12) {
        return "battery.0percent";
    }
    if (*percent <= 37) {
        return "battery.25percent";
    }
    if (*percent <= 62) {
        return "battery.50percent";
    }
    if (*percent <= 87) {
        return "battery.75percent";
    }
    return "battery.100percent";
}

}  // namespace

MenuBarIcon menuBarIcon(ChargeStatus status, std::optional<std::int64_t> percent) {
    using Tint = MenuBarIcon::Tint;
    switch (status) {
        case ChargeStatus::charging:
            // Charging always shows a full symbol with a bolt, whatever the level.
            return {"battery.100percent.bolt", Tint::plain, false};
        case ChargeStatus::holding:
            return {levelSymbol(percent), Tint::green, true};
        case ChargeStatus::heatPaused:
            return {"thermometer.medium", Tint::orange, false};
        case ChargeStatus::onBattery:
            return {levelSymbol(percent), Tint::plain, false};
        case ChargeStatus::discharging:
        case ChargeStatus::dischargePausedLid:
        case ChargeStatus::normal:
            break;
    }
    // Discharging, the lid pause and normal all fall through to the level symbol, untinted, with
    // the plug badge.
    return {levelSymbol(percent), Tint::plain, true};
}

}  // namespace orvano
