#include "OrvanoApp/PanelStatus.hpp"

#include "OrvanoApp/StatusText.hpp"
#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

namespace {

std::string levelName(std::optional<std::int64_t> percent) {
    const std::int64_t p = percent.value_or(0);
    if (p >= 88) {
        return "battery-full";
    }
    if (p >= 38) {
        return "battery-good";
    }
    if (p >= 13) {
        return "battery-low";
    }
    return "battery-caution";
}

}  // namespace

std::string freedesktopIconName(const MenuBarIcon& icon, std::optional<std::int64_t> percent) {
    if (icon.symbol == "thermometer.medium") {
        return "dialog-warning";
    }
    if (!percent) {
        return "battery-missing";  // no battery, or none that reports its charge
    }
    if (icon.symbol == "battery.100percent.bolt") {
        return levelName(percent) + "-charging";
    }
    return levelName(percent);
}

PanelStatus panelStatus(const std::optional<HelperStatus>& helper,
                        std::optional<std::int64_t> percent, bool pluggedIn, bool helperRefused) {
    const ChargeStatus status =
        helper ? helper->status : (pluggedIn ? ChargeStatus::normal : ChargeStatus::onBattery);
    const MenuBarIcon icon = menuBarIcon(status, percent);
    PanelStatus panel;
    panel.percent = percent;
    panel.statusName = std::string(toString(status));
    panel.iconName = freedesktopIconName(icon, percent);
    panel.overlayIcon = icon.showsPlug ? "ac-adapter" : "";
    // A desktop without a battery is "no battery", never "on battery".
    const bool batteryFound = percent.has_value();
    panel.text = (percent ? std::to_string(*percent) + "% " : std::string()) +
                 std::string(statusMeaning(status, batteryFound));
    const std::string adapter = !batteryFound ? "no battery"
                                : pluggedIn   ? "on the adapter"
                                              : "on battery";
    if (helper) {
        panel.tooltip = "Orvano: " + statusLine(*helper);
    } else if (helperRefused) {
        panel.tooltip = "Orvano: the helper refused this connection; " + adapter;
    } else {
        panel.tooltip = "Orvano: the helper is not running; " + adapter;
    }
    return panel;
}

std::string panelLineText(const PanelStatus& status) {
    return status.text + " [" + status.iconName + "]";
}

std::string panelLineJson(const PanelStatus& status) {
    Json json = Json::object();
    json["text"] = status.text;
    json["alt"] = status.iconName;
    json["tooltip"] = status.tooltip;
    json["class"] = status.statusName;
    if (status.percent) {
        json["percentage"] = *status.percent;
    }
    auto text = dumpJson(json);
    return text ? *text : std::string("{}");
}

}  // namespace orvano
