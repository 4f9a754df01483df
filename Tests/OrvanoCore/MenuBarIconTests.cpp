/*
 * Tests menuBarIcon, which maps a charge status and an optional percent to a symbol name, a tint
 * and a third, boolean member.
 */
#include "OrvanoCore/MenuBarIcon.hpp"

#include <gtest/gtest.h>

namespace orvano {
namespace {

using Tint = MenuBarIcon::Tint;

TEST(MenuBarIcon, LevelSymbolBoundaries) {
    // The percent goes to the nearest quarter: 12 shows empty and 13 shows a quarter, 37 and 38
    // split the next band, and so on. An absent or negative percent shows the empty symbol, and
    // anything over 100 shows the full one.
    const std::pair<std::optional<std::int64_t>, const char*> cases[] = {
        {std::nullopt, "battery.0percent"}, {-5, "battery.0percent"},   {0, "battery.0percent"},
        {12, "battery.0percent"},           {13, "battery.25percent"},  {37, "battery.25percent"},
        {38, "battery.50percent"},          {62, "battery.50percent"},  {63, "battery.75percent"},
        {87, "battery.75percent"},          {88, "battery.100percent"}, {100, "battery.100percent"},
        {150, "battery.100percent"},
    };
    for (const auto& [percent, symbol] : cases) {
        SCOPED_TRACE(percent ? std::to_string(*percent) : "absent");
        EXPECT_EQ(menuBarIcon(ChargeStatus::onBattery, percent).symbol, symbol);
    }
}

TEST(MenuBarIcon, EveryStatus) {
    struct Case {
        ChargeStatus status;
        std::optional<std::int64_t> percent;
        MenuBarIcon expected;
    };
    // Charging shows the full bolt symbol whatever the percent. Heat pause shows an orange
    // thermometer. Holding uses the level symbol tinted green. The other statuses use the plain
    // level symbol. The boolean is true for holding, discharging, dischargePausedLid and normal,
    // and false for the rest.
    const Case cases[] = {
        {ChargeStatus::charging, 5, {"battery.100percent.bolt", Tint::plain, false}},
        {ChargeStatus::charging, std::nullopt, {"battery.100percent.bolt", Tint::plain, false}},
        {ChargeStatus::holding, 80, {"battery.75percent", Tint::green, true}},
        {ChargeStatus::holding, 88, {"battery.100percent", Tint::green, true}},
        {ChargeStatus::heatPaused, 50, {"thermometer.medium", Tint::orange, false}},
        {ChargeStatus::heatPaused, std::nullopt, {"thermometer.medium", Tint::orange, false}},
        {ChargeStatus::discharging, 50, {"battery.50percent", Tint::plain, true}},
        {ChargeStatus::dischargePausedLid, 30, {"battery.25percent", Tint::plain, true}},
        {ChargeStatus::onBattery, 12, {"battery.0percent", Tint::plain, false}},
        {ChargeStatus::onBattery, 13, {"battery.25percent", Tint::plain, false}},
        {ChargeStatus::normal, std::nullopt, {"battery.0percent", Tint::plain, true}},
        {ChargeStatus::normal, 95, {"battery.100percent", Tint::plain, true}},
    };
    for (const auto& c : cases) {
        // toString names the status in a failure message.
        SCOPED_TRACE(std::string(toString(c.status)));
        EXPECT_EQ(menuBarIcon(c.status, c.percent), c.expected);
    }
}

}  // namespace
}  // namespace orvano
