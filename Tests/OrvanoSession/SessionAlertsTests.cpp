/*
 * Checks the alert rules and the panel's icon and text choices directly, with no bus. The first
 * test gives AlertCooldown::due one SessionInput and then changes its time and battery. Each kind
 * of alert keeps its own cooldown: a repeat within the hour shows nothing, but a condition that is
 * newly met still shows at once. The second test checks panelStatus over a table of charge states
 * and percentages. It then checks the plain-text line, the JSON line and the tooltip for a missing
 * helper, a missing battery and a helper that refused the session.
 */
#include "OrvanoSession/SessionAlerts.hpp"

#include <gtest/gtest.h>

#include "OrvanoApp/PanelStatus.hpp"

namespace orvano {
namespace {

// A fixed instant, so every round's time is set by the test and never by the wall clock.
const Date noon{1'797'076'800};

TEST(SessionAlerts, WordsAndCooldownPerKind) {
    SessionInput input;
    input.now = noon;
    input.battery.percent = 15;
    input.battery.temperatureC = 40;
    // slowCharger is enabled, but the battery is not yet plugged in, so the first round yields
    // only the heat and low-battery notices.
    input.enabled = {AlertKind::tooHot, AlertKind::lowBattery, AlertKind::slowCharger};
    AlertCooldown cooldown;
    const auto first = cooldown.due(input);
    ASSERT_EQ(first.size(), 2u);
    EXPECT_EQ(first[0],
              (Notice{AlertKind::tooHot, "Battery is hot",
                      "The battery is at 40\u202F°C. Heat wears it faster.", "dialog-warning"}));
    EXPECT_EQ(first[1], (Notice{AlertKind::lowBattery, "Battery low",
                                "15\u202F% left. Plug in the adapter soon.", "battery-caution"}));
    // 3599 s later both kinds are still cooling down; the bus tests show the next notice due at
    // 3600 s.
    input.now = noon + 3599;
    EXPECT_TRUE(cooldown.due(input).empty());

    // A slow charger appears: its own cooldown, not the others'.
    input.battery.pluggedIn = true;
    input.battery.isCharging = true;
    // The body gives 15.4 W as a whole number, "15 W".
    input.battery.adapterWatts = 15.4;
    const auto slow = cooldown.due(input);
    // Only the slow-charger notice shows, because at noon + 3599 the other two kinds are still
    // inside their cooldown.
    ASSERT_EQ(slow.size(), 1u);
    EXPECT_EQ(slow[0].body, "This adapter gives 15 W; charging will be slow.");
}

TEST(PanelStatus, IconNamesAndLines) {
    // One row of the table: the helper's state and the battery percentage go in, and the expected
    // icon and overlay come out.
    struct Case {
        ChargeStatus status;
        std::optional<std::int64_t> percent;
        std::string icon;
        std::string overlay;
    };
    // The rows pin the thresholds: 88 is full and 80 is good, 13 is low and 12 is caution, and a
    // missing percentage gives battery-missing. A heat pause shows the warning icon whatever the
    // charge. Only holding and normal add the adapter overlay.
    const Case cases[] = {
        {ChargeStatus::charging, 50, "battery-good-charging", ""},
        {ChargeStatus::charging, std::nullopt, "battery-missing", ""},
        {ChargeStatus::holding, 80, "battery-good", "ac-adapter"},
        {ChargeStatus::holding, 88, "battery-full", "ac-adapter"},
        {ChargeStatus::heatPaused, 80, "dialog-warning", ""},
        {ChargeStatus::onBattery, 13, "battery-low", ""},
        {ChargeStatus::onBattery, 12, "battery-caution", ""},
        {ChargeStatus::normal, 37, "battery-low", "ac-adapter"},
    };
    for (const auto& c : cases) {
        HelperStatus helper;
        helper.status = c.status;
        // Both flags are the same for every row, so only the state and the percentage vary.
        const auto panel = panelStatus(helper, c.percent, true, false);
        // The state's name is streamed into a failure message, so a failing row can be identified.
        EXPECT_EQ(panel.iconName, c.icon) << toString(c.status);
        EXPECT_EQ(panel.overlayIcon, c.overlay) << toString(c.status);
    }

    // No helper, 55 %, and both flags false: the text reads "on battery".
    const auto away = panelStatus(std::nullopt, 55, false, false);
    // The text form is the line followed by its icon name in brackets.
    EXPECT_EQ(panelLineText(away), "55\u202F% on battery [battery-good]");
    EXPECT_EQ(Json::parse(panelLineJson(away)),
              Json::parse(R"j({"text":"55\u202f% on battery","alt":"battery-good",)j"
                          R"j("class":"onBattery","percentage":55,"tooltip":"Battery 55\u202f% · )j"
                          R"j(Charging is not limited: the charge limit service is not running )j"
                          R"j((on battery)"})j"));
    // A desktop without a battery, with or without the helper.
    const auto desktop = panelStatus(std::nullopt, std::nullopt, false, false);
    // With no percentage, the line falls back to "no battery" and the battery-missing icon.
    EXPECT_EQ(panelLineText(desktop), "no battery [battery-missing]");
    EXPECT_EQ(desktop.tooltip,
              "Charging is not limited: the charge limit service is not running (no battery)");
    HelperStatus unplugged;
    unplugged.status = ChargeStatus::onBattery;
    // A helper that is present does not change the text when there is no percentage.
    EXPECT_EQ(panelStatus(unplugged, std::nullopt, false, false).text, "no battery");
    // Refused is not "not running": the helper is there but would not talk.
    EXPECT_EQ(panelStatus(std::nullopt, 55, true, true).tooltip,
              "Battery 55\u202F% · Charging is not limited: the charge limit service refused "
              "this session (on the adapter)");
}

}  // namespace
}  // namespace orvano
