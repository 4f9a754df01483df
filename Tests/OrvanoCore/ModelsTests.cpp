/*
 * Tests the model types. ChargeSettings must clamp its numbers, read JSON leniently and write all
 * its members. ControlOutput's JSON is strict and must round trip. ChargeStatus and LEDState
 * convert to and from exact strings.
 */
#include "OrvanoCore/Models.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace orvano {
namespace {

TEST(ChargeSettings, ClampedForcesNumbersIntoBoundsAndLeavesBooleans) {
    struct Case {
        std::int64_t limit, sailing;
        double heat;
        std::int64_t lowPower;
        std::int64_t wantLimit, wantSailing;
        double wantHeat;
        std::int64_t wantLowPower;
    };
    // The bounds these cases pin: limit 20–100, sailing 0–10, heat 30–45, low power 10–50. Values
    // on a bound stay as they are.
    const Case cases[] = {
        {10, -3, 25.0, 5, 20, 0, 30.0, 10},     {120, 15, 50.0, 60, 100, 10, 45.0, 50},
        {80, 3, 40.0, 20, 80, 3, 40.0, 20},     {20, 0, 30.0, 10, 20, 0, 30.0, 10},
        {100, 10, 45.0, 50, 100, 10, 45.0, 50},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << "limit " << c.limit << " sailing " << c.sailing
                                          << " heat " << c.heat << " lowPower " << c.lowPower);
        // The four booleans are set to one fixed mix, which clamped must leave unchanged.
        ChargeSettings settings{c.limit, c.sailing, false, c.heat, true, true, false, c.lowPower};
        auto clamped = settings.clamped();
        EXPECT_EQ(clamped.limit, c.wantLimit);
        EXPECT_EQ(clamped.sailing, c.wantSailing);
        EXPECT_EQ(clamped.heatThreshold, c.wantHeat);
        EXPECT_EQ(clamped.lowPowerThreshold, c.wantLowPower);
        EXPECT_FALSE(clamped.heatProtection);
        EXPECT_TRUE(clamped.discharge);
        EXPECT_TRUE(clamped.magsafeLED);
        EXPECT_FALSE(clamped.autoLowPower);
    }
    ChargeSettings nan;
    nan.heatThreshold = std::nan("");
    // A NaN heat threshold passes through clamped as NaN instead of being forced into bounds.
    EXPECT_TRUE(std::isnan(nan.clamped().heatThreshold));
}

TEST(ChargeSettings, ReadingFillsDefaultsAndNeverClamps) {
    // An empty object decodes to the default settings.
    EXPECT_EQ(*decodeJsonText<ChargeSettings>("{}"), ChargeSettings{});

    // A null member keeps its default, and the unknown "x" is ignored.
    auto partial = decodeJsonText<ChargeSettings>(R"({"limit":95,"heatProtection":null,"x":1})");
    ASSERT_TRUE(partial.ok());
    ChargeSettings expected;
    expected.limit = 95;
    EXPECT_EQ(*partial, expected);

    // Reading does not clamp: a limit of 5 stays 5, though clamped would make it 20.
    EXPECT_EQ(decodeJsonText<ChargeSettings>(R"({"limit":5})")->limit, 5);
    // Wrong types fail rather than convert: a string limit, a number for a boolean, and an array
    // instead of an object.
    EXPECT_FALSE(decodeJsonText<ChargeSettings>(R"({"limit":"80"})").ok());
    EXPECT_FALSE(decodeJsonText<ChargeSettings>(R"({"discharge":1})").ok());
    EXPECT_FALSE(decodeJsonText<ChargeSettings>("[]").ok());
}

TEST(ChargeSettings, WritingEmitsAllEightMembersAndReadsBack) {
    ChargeSettings settings{65, 5, false, 38.5, true, true, false, 15};
    auto json = toJson(settings);
    // All eight members are written, and they decode back to equal settings.
    EXPECT_EQ(json.size(), 8u);
    EXPECT_EQ(*decodeJson<ChargeSettings>(json), settings);
}

TEST(ControlOutput, RoundTripsAndRequiresEveryMember) {
    ControlOutput output{true, false, true, false, LEDState::green};
    EXPECT_EQ(*decodeJson<ControlOutput>(toJson(output)), output);

    auto json = toJson(output);
    // ControlOutput reading requires each member: a missing "led" fails, and so does an unknown
    // LED name.
    json.erase("led");
    EXPECT_FALSE(decodeJson<ControlOutput>(json).ok());

    json = toJson(output);
    json["led"] = "blue";
    EXPECT_FALSE(decodeJson<ControlOutput>(json).ok());

    // ControlOutput::normal equals a default ControlOutput, with the LED left to the system.
    EXPECT_EQ(ControlOutput::normal, ControlOutput{});
    EXPECT_EQ(ControlOutput::normal.led, LEDState::system);
}

TEST(ChargeStatus, StringsRoundTripAndUnknownStringsFail) {
    // Every ChargeStatus round trips through JSON. The count is pinned at seven, so adding a
    // status changes this test.
    for (auto status : allCases<ChargeStatus>()) {
        SCOPED_TRACE(toString(status));
        EXPECT_EQ(*decodeJson<ChargeStatus>(toJson(status)), status);
    }
    EXPECT_EQ(allCases<ChargeStatus>().size(), 7u);
    EXPECT_EQ(toString(ChargeStatus::dischargePausedLid), "dischargePausedLid");
    // Matching is case-sensitive: "Holding" is not a status.
    EXPECT_FALSE(fromString<ChargeStatus>("Holding"));
    EXPECT_FALSE(decodeJson<ChargeStatus>(Json("paused")).ok());
    EXPECT_FALSE(fromString<LEDState>("red"));
}

}  // namespace
}  // namespace orvano
