/*
 * Builds a PanelStatus from the helper's answer or, when there is none, from whether the adapter
 * is plugged in. menuBarIcon picks a symbol, freedesktopIconName maps it to a freedesktop name,
 * and the text and tooltip are put together from the status's meaning and any top-up or
 * calibration session. panelLineText and panelLineJson then format one PanelStatus for a bar.
 */
#include "OrvanoApp/PanelStatus.hpp"

#include <cctype>

#include "OrvanoApp/StatusText.hpp"
#include "OrvanoApp/Translate.hpp"
#include "OrvanoApp/Units.hpp"
#include "OrvanoCore/JsonCoding.hpp"

namespace orvano {

namespace {

std::string levelName(std::optional<std::int64_t> percent) {
    // Bands by percent: 88 and up full, 38 to 87 good, 13 to 37 low, below 13 caution; 40 gives
    // "battery-good". A missing percent counts as 0.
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
    // Checked before the charge, so the warning shows even when no charge is known.
    if (icon.symbol == "thermometer.medium") {
        return "dialog-warning";
    }
    if (!percent) {
        return "battery-missing";  // no battery, or none that reports its charge
    }
    // Only this symbol adds "-charging": 50% gives "battery-good-charging".
    if (icon.symbol == "battery.100percent.bolt") {
        return levelName(percent) + "-charging";
    }
    return levelName(percent);
}

PanelStatus panelStatus(const std::optional<HelperStatus>& helper,
                        std::optional<std::int64_t> percent, bool pluggedIn, bool helperRefused) {
    // Without a helper, being plugged in counts as normal, else onBattery.
    const ChargeStatus status =
        helper ? helper->status : (pluggedIn ? ChargeStatus::normal : ChargeStatus::onBattery);
    const MenuBarIcon icon = menuBarIcon(status, percent);
    PanelStatus panel;
    panel.percent = percent;
    panel.statusName = std::string(toString(status));
    panel.iconName = freedesktopIconName(icon, percent);
    // An empty overlay name means no badge.
    panel.overlayIcon = icon.showsPlug ? "ac-adapter" : "";
    // A desktop without a battery is "no battery", never "on battery".
    const bool batteryFound = percent.has_value();
    const std::string meaning(statusMeaning(status, batteryFound));
    // The percent prefix appears only when the charge is known.
    panel.text = (percent ? percentText(*percent) + " " : std::string()) + meaning;
    // The tooltip is a sentence for a person: the charge, what the battery
    // does (a session says what it is for), or why nothing is limited.
    std::string sentence;
    // A top-up is described before a calibration; a topUpPlugged that is unset counts as not
    // plugged.
    if (helper && helper->session.topUp) {
        sentence = helper->session.topUpPlugged.value_or(false)
                       ? fill(_("Charging to {} for a top-up"), {percentText(100)})
                       : fill(_("Top-up waiting: plug in the adapter to charge to {}"),
                              {percentText(100)});
    } else if (helper && helper->session.calibration) {
        sentence = fill(_("Calibrating the battery: {}"),
                        {std::string(describePhase(*helper->session.calibration))});
    } else if (helper) {
        sentence = meaning;
    } else {
        // Without a battery, "no battery" is used whatever the adapter says.
        const std::string adapter = !batteryFound ? _("no battery")
                                    : pluggedIn   ? _("on the adapter")
                                                  : _("on battery");
        sentence =
            fill(helperRefused ? _("Charging is not limited: the charge limit service refused this "
                                   "session ({})")
                               : _("Charging is not limited: the charge limit service is not "
                                   "running ({})"),
                 {adapter});
    }
    if (!sentence.empty()) {
        // Only the first byte is raised, through unsigned char so toupper gets a valid value for
        // bytes above 127.
        sentence[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(sentence[0])));
    }
    panel.tooltip =
        percent ? fill(_("Battery {} · {}"), {percentText(*percent), sentence}) : sentence;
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
    // "percentage" is left out, not written as null, when no charge is known.
    if (status.percent) {
        json["percentage"] = *status.percent;
    }
    auto text = dumpJson(json);
    // If encoding fails, an empty object is printed so the line stays valid JSON.
    return text ? *text : std::string("{}");
}

}  // namespace orvano
