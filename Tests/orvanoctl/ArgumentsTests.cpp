#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "orvanoctl/Arguments.hpp"

namespace orvano {
namespace {

Result<Invocation> parse(std::vector<std::string_view> arguments) {
    return parseArguments(arguments);
}

TEST(Arguments, CommandsMapToTheirRequests) {
    struct Case {
        std::string_view word;
        Request request;
    };
    const Case cases[] = {
        {"status", Request::status()},
        {"hello", Request::hello("0.4.1")},
        {"heartbeat", Request::heartbeat()},
        {"apply", Request::apply(ChargeSettings{}, SessionState{})},
        {"self-test", Request::selfTest()},
        {"restore", Request::restoreNormal()},
        {"uninstall", Request::uninstall()},
        {"watch", Request::apply(ChargeSettings{}, SessionState{})},
    };
    for (const auto& c : cases) {
        auto parsed = parse({c.word});
        ASSERT_TRUE(parsed) << c.word << ": " << parsed.error().description;
        EXPECT_EQ(parsed->socketPath, OrvanoPaths::socket) << c.word;
        EXPECT_EQ(requestFor(*parsed, Date{0}), c.request) << c.word;
    }
}

TEST(Arguments, EverySettingFlagLandsInItsField) {
    auto parsed = parse({"apply", "--limit", "65", "--sailing", "5", "--heat-protection", "off",
                         "--heat-threshold", "37.5", "--discharge", "on", "--charge-light", "on",
                         "--auto-low-power", "off", "--low-power-threshold", "15"});
    ASSERT_TRUE(parsed) << parsed.error().description;
    ChargeSettings expected{65, 5, false, 37.5, true, true, false, 15};
    EXPECT_EQ(parsed->settings, expected);
}

TEST(Arguments, MagsafeLedIsAnAliasOfChargeLight) {
    // The older flag name keeps working in scripts; both set the same field,
    // and the later one wins.
    const std::pair<std::vector<std::string_view>, bool> cases[] = {
        {{"apply", "--charge-light", "on"}, true},
        {{"apply", "--magsafe-led", "on"}, true},
        {{"apply", "--magsafe-led", "on", "--charge-light", "off"}, false},
        {{"watch", "--charge-light", "off", "--magsafe-led", "on"}, true},
    };
    for (const auto& [arguments, on] : cases) {
        auto parsed = parse(arguments);
        ASSERT_TRUE(parsed) << testing::PrintToString(arguments);
        EXPECT_EQ(parsed->settings.magsafeLED, on) << testing::PrintToString(arguments);
        EXPECT_TRUE(parsed->settingsGiven);
    }
}

TEST(Arguments, OnlySettingFlagsCountAsSettingsGiven) {
    // watch without settings flags uses the saved settings; a session flag
    // alone does not replace them.
    const std::pair<std::vector<std::string_view>, bool> cases[] = {
        {{"watch"}, false},
        {{"watch", "--top-up", "--calibrate", "--interval", "5"}, false},
        {{"watch", "--limit", "70"}, true},
        {{"watch", "--heat-threshold", "35"}, true},
        {{"watch", "--discharge", "off"}, true},
    };
    for (const auto& [arguments, given] : cases) {
        auto parsed = parse(arguments);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->settingsGiven, given) << testing::PrintToString(arguments);
    }
}

TEST(Arguments, BatteryTakesATemperatureUnitAndSendsNothing) {
    auto plain = parse({"battery"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->command, Command::battery);
    EXPECT_EQ(plain->unit, TemperatureUnit::celsius);
    EXPECT_FALSE(requestFor(*plain, Date{0}));
    auto fahrenheit = parse({"battery", "--unit", "fahrenheit"});
    ASSERT_TRUE(fahrenheit);
    EXPECT_EQ(fahrenheit->unit, TemperatureUnit::fahrenheit);
}

TEST(Arguments, OutOfBoundsNumbersAreSentAsGivenForTheHelperToClamp) {
    auto parsed = parse({"apply", "--limit", "5", "--sailing", "-3"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->settings.limit, 5);
    EXPECT_EQ(parsed->settings.sailing, -3);
}

TEST(Arguments, OptionsGoAnywhereAndTheLastValueWins) {
    auto parsed = parse({"--socket", "/tmp/a.sock", "--json", "status", "--socket", "/tmp/b.sock"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->command, Command::status);
    EXPECT_EQ(parsed->socketPath, "/tmp/b.sock");
    EXPECT_TRUE(parsed->json);
}

TEST(Arguments, TopUpAndCalibrationStartTheirSessions) {
    auto parsed = parse({"watch", "--top-up", "--calibrate", "--interval", "2.5"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->intervalSeconds, 2.5);
    SessionState session = initialSession(*parsed, Date{1'700'000'000.5});
    EXPECT_TRUE(session.topUp);
    EXPECT_FALSE(session.topUpPlugged);
    EXPECT_EQ(session.calibration, CalibrationPhase::chargeFull);
    EXPECT_EQ(session.phaseStarted, Date{1'700'000'000.5});
}

TEST(Arguments, HelpWinsOverTheCommand) {
    for (auto arguments :
         std::vector<std::vector<std::string_view>>{{"--help"},
                                                    {"-h"},
                                                    {"help"},
                                                    {"status", "--help"},
                                                    {"-h", "apply", "--limit", "70"}}) {
        auto parsed = parse(arguments);
        ASSERT_TRUE(parsed) << testing::PrintToString(arguments);
        EXPECT_EQ(parsed->command, Command::help);
        EXPECT_FALSE(requestFor(*parsed, Date{0}));
    }
}

TEST(Arguments, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string_view says;
    };
    const Case cases[] = {
        {{}, "Give a command"},
        {{"stat"}, "Unknown command \"stat\""},
        {{"status", "hello"}, "Give one command"},
        {{"status", "--verbose"}, "Unknown option --verbose"},
        {{"status", "--socket"}, "--socket needs a value"},
        {{"status", "--socket", ""}, "--socket needs a value"},
        {{"apply", "--limit"}, "--limit needs a value"},
        {{"apply", "--limit", "80%"}, "expected a whole number"},
        {{"apply", "--limit", "8.5"}, "expected a whole number"},
        {{"apply", "--limit", "99999999999999999999"}, "expected a whole number"},
        {{"apply", "--sailing", ""}, "expected a whole number"},
        {{"apply", "--heat-threshold", "nan"}, "degrees Celsius"},
        {{"apply", "--heat-threshold", "inf"}, "degrees Celsius"},
        {{"apply", "--heat-threshold", "40,5"}, "degrees Celsius"},
        {{"apply", "--discharge", "yes"}, "expected on or off"},
        {{"apply", "--magsafe-led", "ON"}, "expected on or off"},
        {{"apply", "--charge-light", "1"}, "expected on or off"},
        {{"status", "--limit", "70"}, "Settings go only with apply or watch"},
        {{"restore", "--top-up"}, "Settings go only with apply or watch"},
        {{"apply", "--interval", "5"}, "--interval goes only with watch"},
        {{"watch", "--interval", "0.5"}, "seconds from 1 to 60"},
        {{"watch", "--interval", "61"}, "seconds from 1 to 60"},
        {{"watch", "--json"}, "--json does not go with watch"},
        {{"battery", "--json"}, "--json does not go with battery"},
        {{"battery", "--unit", "kelvin"}, "expected celsius or fahrenheit"},
        {{"battery", "--unit"}, "--unit needs a value"},
        {{"status", "--unit", "celsius"}, "--unit goes only with battery"},
        {{"battery", "--limit", "60"}, "Settings go only with apply or watch"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.arguments);
        ASSERT_FALSE(parsed) << testing::PrintToString(c.arguments);
        EXPECT_NE(parsed.error().description.find(c.says), std::string::npos)
            << parsed.error().description;
    }
}

TEST(Arguments, RepliesMustAnswerTheirRequest) {
    HelperStatus status;
    const Response statusReply = Response::status(status);
    const Response selfTestReply = Response::selfTest({});
    const Response okReply = Response::ok();
    const Response errorReply = Response::error("no");
    struct Case {
        Request request;
        const Response& reply;
        bool answers;
    };
    const Case cases[] = {
        {Request::status(), statusReply, true},    {Request::hello("x"), statusReply, true},
        {Request::heartbeat(), statusReply, true}, {Request::apply({}, {}), statusReply, true},
        {Request::apply({}, {}), okReply, false},  {Request::status(), okReply, false},
        {Request::status(), selfTestReply, false}, {Request::selfTest(), selfTestReply, true},
        {Request::selfTest(), statusReply, false}, {Request::restoreNormal(), okReply, true},
        {Request::uninstall(), okReply, true},     {Request::uninstall(), statusReply, false},
        {Request::selfTest(), errorReply, true},   {Request::restoreNormal(), errorReply, true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(answersRequest(c.request, c.reply), c.answers)
            << kindName(c.request) << " / " << kindName(c.reply);
    }
}

}  // namespace
}  // namespace orvano
