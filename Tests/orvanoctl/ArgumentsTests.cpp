/*
 * Unit tests for the orvanoctl command-line parser and the helpers around it. parseArguments turns
 * a list of words into an Invocation, or into an error whose description the tests match by
 * substring. requestFor maps a parsed Invocation to the one helper Request it sends, if it sends
 * one. patch.appliedTo layers the setting flags over stored ChargeSettings. Other tests check the
 * help and version text, which commands are refused beside the agent, schedule parsing, and
 * whether answersRequest accepts a reply for a request. Most tests are tables, and each failure
 * message names the arguments of the failing case.
 */
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <vector>

#include "orvanoctl/Arguments.hpp"

namespace orvano {
namespace {

// Lets each test pass a braced list of words; the list becomes a vector here and is handed on to
// parseArguments unchanged.
Result<Invocation> parse(std::vector<std::string_view> arguments) {
    return parseArguments(arguments);
}

// Each command word given alone must parse, must keep the default socket path and must map through
// requestFor to the listed request, or to none. With no flags, apply is expected to carry default
// ChargeSettings and a default SessionState, so requestFor here passes ChargeSettings{} as the
// stored settings. The hello case expects "0.4.1", the same orvanoctl version that versionText
// reports further down.
TEST(Arguments, CommandsMapToTheirRequests) {
    struct Case {
        std::string_view word;
        std::optional<Request> request;
    };
    const Case cases[] = {
        {"status", Request::status()},
        {"hello", Request::hello("0.4.1")},
        {"heartbeat", Request::heartbeat()},
        {"apply", Request::apply(ChargeSettings{}, SessionState{})},
        {"self-test", Request::selfTest()},
        {"restore", Request::restoreNormal()},
        {"uninstall", Request::uninstall()},
        // Not one request: watch and the agent run rounds; the others use files.
        {"watch", std::nullopt},
        {"settings", std::nullopt},
        {"schedule", std::nullopt},
        {"battery", std::nullopt},
        // Through the agent's API.
        {"top-up", std::nullopt},
        {"calibrate", std::nullopt},
        {"cancel", std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse({c.word});
        // gtest streams the message only when the assertion fails, so parsed.error() is read only
        // for a word that did not parse; ASSERT then ends the test at that first failure.
        ASSERT_TRUE(parsed) << c.word << ": " << parsed.error().description;
        EXPECT_EQ(parsed->socketPath, OrvanoPaths::socket) << c.word;
        EXPECT_EQ(requestFor(*parsed, ChargeSettings{}, Date{0}), c.request) << c.word;
    }
}

TEST(Arguments, EachSettingFlagChangesOnlyItsOwnSetting) {
    // What is stored: every field away from its default, so a flag that
    // touched the wrong field would show.
    const ChargeSettings stored{60, 5, false, 35.0, true, true, false, 30};
    struct Case {
        std::vector<std::string_view> flags;
        ChargeSettings expected;
    };
    // Copies stored and applies one change to it. The expected value therefore differs from stored
    // in exactly the fields a case names, and comparing whole structs catches a flag that also
    // writes some other field.
    auto with = [&](auto change) {
        ChargeSettings settings = stored;
        change(settings);
        return settings;
    };
    const Case cases[] = {
        {{"--limit", "70"}, with([](auto& s) { s.limit = 70; })},
        {{"--sailing", "0"}, with([](auto& s) { s.sailing = 0; })},
        {{"--heat-protection", "on"}, with([](auto& s) { s.heatProtection = true; })},
        {{"--heat-threshold", "42.5"}, with([](auto& s) { s.heatThreshold = 42.5; })},
        {{"--discharge", "off"}, with([](auto& s) { s.discharge = false; })},
        {{"--charge-light", "off"}, with([](auto& s) { s.magsafeLED = false; })},
        // The older name of --charge-light.
        {{"--magsafe-led", "off"}, with([](auto& s) { s.magsafeLED = false; })},
        {{"--auto-low-power", "on"}, with([](auto& s) { s.autoLowPower = true; })},
        {{"--low-power-threshold", "10"}, with([](auto& s) { s.lowPowerThreshold = 10; })},
        {{"--limit", "100", "--sailing", "10"}, with([](auto& s) {
             s.limit = 100;
             s.sailing = 10;
         })},
    };
    // Runs the same table under set, apply and watch, because all three accept the settings flags;
    // the command word goes first and the case's flags follow it.
    for (const char* command : {"set", "apply", "watch"}) {
        for (const auto& c : cases) {
            std::vector<std::string_view> arguments{command};
            arguments.insert(arguments.end(), c.flags.begin(), c.flags.end());
            auto parsed = parse(arguments);
            ASSERT_TRUE(parsed) << ::testing::PrintToString(arguments);
            // The patch holds only the flags that were given, so appliedTo(stored) must leave
            // every other stored field untouched; for example, --limit 70 must keep sailing at 5
            // and heatThreshold at 35.0.
            EXPECT_EQ(parsed->patch.appliedTo(stored), c.expected)
                << ::testing::PrintToString(arguments);
        }
    }
    // set --limit 60, then set --heat-protection off: the limit stays.
    auto first = parse({"set", "--limit", "60"});
    auto second = parse({"set", "--heat-protection", "off"});
    ASSERT_TRUE(first && second);
    // Chains the two patches in order: defaults, then the first patch's limit of 60, then the
    // second patch's heat protection. Only the fields each patch names change at each step.
    ChargeSettings after = second->patch.appliedTo(first->patch.appliedTo(ChargeSettings{}));
    EXPECT_EQ(after.limit, 60);
    EXPECT_FALSE(after.heatProtection);
}

// Each refused value must fail to parse, and its description must contain the listed text. Cases
// that give a full sentence pin the wording for one flag; the others check only the range part,
// under set, apply and watch alike.
TEST(Arguments, ValuesOutsideTheirRangeAreRefusedWithTheRange) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string_view says;
    };
    const Case cases[] = {
        {{"set", "--limit", "19"}, "--limit must be a whole number from 20 to 100 (percent)"},
        {{"set", "--limit", "101"}, "from 20 to 100"},
        {{"apply", "--limit", "10"}, "from 20 to 100"},
        {{"watch", "--limit", "150"}, "from 20 to 100"},
        {{"set", "--sailing", "-1"}, "--sailing must be a whole number from 0 to 10"},
        {{"set", "--sailing", "11"}, "from 0 to 10 (percentage points)"},
        {{"set", "--heat-threshold", "29.9"},
         "--heat-threshold must be from 30 to 45 (degrees Celsius)"},
        {{"apply", "--heat-threshold", "104"}, "from 30 to 45"},
        {{"set", "--low-power-threshold", "9"},
         "--low-power-threshold must be a whole number from 10 to 50"},
        {{"set", "--low-power-threshold", "51"}, "from 10 to 50"},
        {{"set", "--limit=5"}, "\"5\" is not"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.arguments);
        ASSERT_FALSE(parsed) << ::testing::PrintToString(c.arguments);
        EXPECT_NE(parsed.error().description.find(c.says), std::string::npos)
            << parsed.error().description;
    }
    // The bounds themselves are in range.
    for (auto arguments :
         std::vector<std::vector<std::string_view>>{{"set", "--limit", "20"},
                                                    {"set", "--limit", "100"},
                                                    {"set", "--sailing", "0"},
                                                    {"set", "--heat-threshold", "30"},
                                                    {"set", "--heat-threshold", "45"},
                                                    {"set", "--low-power-threshold", "50"}}) {
        // The bounds are inclusive. 20 and 100 for --limit, 0 for --sailing, 30 and 45 for
        // --heat-threshold and 50 for --low-power-threshold all parse. The low bound 10 of
        // --low-power-threshold is already accepted in the settings-flag table above.
        EXPECT_TRUE(parse(arguments)) << ::testing::PrintToString(arguments);
    }
}

// "--name=value" must give an Invocation equal to "--name value". The split happens at the first
// '=' only: "--socket=/tmp/a=b.sock" keeps "/tmp/a=b.sock" whole as the socket path.
TEST(Arguments, NameEqualsValueIsTheSameAsTwoWords) {
    const std::pair<std::vector<std::string_view>, std::vector<std::string_view>> cases[] = {
        {{"apply", "--limit=70"}, {"apply", "--limit", "70"}},
        {{"set", "--heat-threshold=37.5"}, {"set", "--heat-threshold", "37.5"}},
        {{"watch", "--discharge=on", "--interval=5"},
         {"watch", "--discharge", "on", "--interval", "5"}},
        {{"status", "--socket=/tmp/a=b.sock"}, {"status", "--socket", "/tmp/a=b.sock"}},
        {{"battery", "--unit=fahrenheit"}, {"battery", "--unit", "fahrenheit"}},
        {{"schedule", "add", "--at=08:30", "--days=mon-fri", "--mode=desk"},
         {"schedule", "add", "--at", "08:30", "--days", "mon-fri", "--mode", "desk"}},
        {{"settings", "--state-dir=/tmp/s"}, {"settings", "--state-dir", "/tmp/s"}},
    };
    for (const auto& [joined, apart] : cases) {
        auto one = parse(joined);
        auto two = parse(apart);
        ASSERT_TRUE(one) << ::testing::PrintToString(joined) << ": " << one.error().description;
        ASSERT_TRUE(two);
        // Compares the whole Invocations, so every field, not only the option in question, has to
        // agree between the two forms.
        EXPECT_EQ(*one, *two) << ::testing::PrintToString(joined);
    }
    // Flags that take no value, --help among them, refuse a joined "=value" with "takes no value"
    // rather than ignoring it.
    for (auto arguments : std::vector<std::vector<std::string_view>>{
             {"status", "--json=yes"}, {"apply", "--top-up=1"}, {"status", "--help=x"}}) {
        auto parsed = parse(arguments);
        ASSERT_FALSE(parsed) << ::testing::PrintToString(arguments);
        EXPECT_NE(parsed.error().description.find("takes no value"), std::string::npos);
    }
}

// Without --unit, battery reports in Celsius.
TEST(Arguments, BatteryTakesATemperatureUnit) {
    auto plain = parse({"battery"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->command, Command::battery);
    EXPECT_EQ(plain->unit, TemperatureUnit::celsius);
    auto fahrenheit = parse({"battery", "--unit", "fahrenheit"});
    ASSERT_TRUE(fahrenheit);
    EXPECT_EQ(fahrenheit->unit, TemperatureUnit::fahrenheit);
}

// Options count wherever they stand, before or after the command word. When --socket appears
// twice, the later "/tmp/b.sock" replaces "/tmp/a.sock", and --json given before the command still
// sets json.
TEST(Arguments, OptionsGoAnywhereAndTheLastValueWins) {
    auto parsed = parse({"--socket", "/tmp/a.sock", "--json", "status", "--socket", "/tmp/b.sock"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->command, Command::status);
    EXPECT_EQ(parsed->socketPath, "/tmp/b.sock");
    EXPECT_TRUE(parsed->json);
}

// --interval accepts fractional seconds such as 2.5. The session is built with
// initialSession(true, calibrate, date); the test expects topUp set, topUpPlugged clear, the
// calibration starting in chargeFull and phaseStarted equal to the given date, half second
// included. Here initialSession gets true for both top-up and calibrate, a pair that the parser
// refuses with "not both".
TEST(Arguments, TopUpAndCalibrationStartTheirSessions) {
    auto parsed = parse({"watch", "--calibrate", "--interval", "2.5"});
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->intervalSeconds, 2.5);
    EXPECT_TRUE(parsed->calibrate);
    EXPECT_TRUE(parse({"apply", "--top-up"})->topUp);
    SessionState session = initialSession(true, parsed->calibrate, Date{1'700'000'000.5});
    EXPECT_TRUE(session.topUp);
    EXPECT_FALSE(session.topUpPlugged);
    EXPECT_EQ(session.calibration, CalibrationPhase::chargeFull);
    EXPECT_EQ(session.phaseStarted, Date{1'700'000'000.5});
}

// --help, -h and the help word turn any invocation into Command::help. The command named beside or
// after them becomes helpTopic, and "schedule add --help" gives the topic schedule. --version, or
// the version word, gives Command::version with no topic, even after another command.
TEST(Arguments, HelpAndVersionWinOverTheCommand) {
    struct Case {
        std::vector<std::string_view> arguments;
        Command command;
        std::optional<Command> topic;
    };
    const Case cases[] = {
        {{"--help"}, Command::help, std::nullopt},
        {{"-h"}, Command::help, std::nullopt},
        {{"help"}, Command::help, std::nullopt},
        {{"status", "--help"}, Command::help, Command::status},
        {{"-h", "apply", "--limit", "70"}, Command::help, Command::apply},
        {{"help", "set"}, Command::help, Command::set},
        {{"help", "schedule"}, Command::help, Command::schedule},
        {{"schedule", "add", "--help"}, Command::help, Command::schedule},
        {{"set", "--limit", "70", "--help"}, Command::help, Command::set},
        {{"--version"}, Command::version, std::nullopt},
        {{"status", "--version"}, Command::version, std::nullopt},
        {{"version"}, Command::version, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.arguments);
        ASSERT_TRUE(parsed) << ::testing::PrintToString(c.arguments) << ": "
                            << parsed.error().description;
        EXPECT_EQ(parsed->command, c.command) << ::testing::PrintToString(c.arguments);
        EXPECT_EQ(parsed->helpTopic, c.topic) << ::testing::PrintToString(c.arguments);
    }
}

// Each command's help must contain its usage line. Only set, apply and watch may name
// "--low-power-threshold N", the settings block with its ranges; the expected flag is computed per
// command, so a settings block in any other help also fails.
TEST(Arguments, EveryCommandHasItsOwnHelp) {
    const std::pair<Command, std::string_view> cases[] = {
        {Command::status, "Usage: orvanoctl status"},
        {Command::set, "Usage: orvanoctl set"},
        {Command::settings, "Usage: orvanoctl settings"},
        {Command::schedule, "orvanoctl schedule add --at HH:MM"},
        {Command::apply, "Usage: orvanoctl apply"},
        {Command::watch, "Usage: orvanoctl watch"},
        {Command::battery, "Usage: orvanoctl battery"},
        {Command::selfTest, "Usage: orvanoctl self-test"},
        {Command::restore, "Usage: orvanoctl restore"},
        {Command::uninstall, "Usage: orvanoctl uninstall"},
        {Command::hello, "Usage: orvanoctl hello"},
        {Command::heartbeat, "Usage: orvanoctl heartbeat"},
        {Command::mode, "Usage: orvanoctl mode desk|normal|travel"},
        {Command::topUp, "Usage: orvanoctl top-up"},
        {Command::calibrate, "Usage: orvanoctl calibrate"},
        {Command::cancel, "Usage: orvanoctl cancel"},
    };
    for (const auto& [command, start] : cases) {
        std::string text = commandHelp(command);
        EXPECT_NE(text.find(start), std::string::npos) << text;
        // The settings flags and their ranges go with the commands that take them.
        bool takesSettings =
            command == Command::set || command == Command::apply || command == Command::watch;
        EXPECT_EQ(text.find("--low-power-threshold N") != std::string::npos, takesSettings)
            << start;
    }
    // Exact text, ending in a newline; it names both the orvanoctl version and the helper version.
    EXPECT_EQ(versionText(), "orvanoctl 0.4.1 (helper 0.3.1)\n");
}

// refusalBesideTheAgent gives a message only for apply and restore, and each message must contain
// the listed hint. Every other command in the table must get no refusal.
TEST(Arguments, OnlyApplyAndRestoreAreRefusedBesideTheAgent) {
    struct Case {
        Command command;
        const char* insteadSays;  // null: runs beside the agent
    };
    const Case cases[] = {
        {Command::apply, "change them with orvanoctl set"},
        {Command::restore, "sudo systemctl stop orvano-agent"},
        {Command::status, nullptr},
        {Command::heartbeat, nullptr},
        {Command::set, nullptr},
        {Command::selfTest, nullptr},
        {Command::uninstall, nullptr},
        // watch steps aside by itself, with exit status 0.
        {Command::watch, nullptr},
    };
    for (const auto& c : cases) {
        auto refusal = refusalBesideTheAgent(c.command);
        // The enum is cast to int so that a failure message can print which command it was.
        ASSERT_EQ(refusal.has_value(), c.insteadSays != nullptr) << static_cast<int>(c.command);
        if (refusal) {
            EXPECT_NE(refusal->find(c.insteadSays), std::string_view::npos) << *refusal;
        }
    }
    // The general usage text must list exit status 6 for this refusal.
    EXPECT_NE(usageText().find("  6  apply or restore refused"), std::string::npos);
}

TEST(Arguments, ScheduleCommandsAndTheirWords) {
    // "8:30" with a one-digit hour parses to hour 8 and minute 30.
    auto add = parse({"schedule", "add", "--at", "8:30", "--days", "mon-fri", "--mode", "desk"});
    ASSERT_TRUE(add) << add.error().description;
    EXPECT_EQ(add->scheduleVerb, ScheduleVerb::add);
    EXPECT_EQ(add->hour, 8);
    EXPECT_EQ(add->minute, 30);
    // "mon-fri" expands to every day from Monday to Friday, numbered 2 through 6 in this set.
    EXPECT_EQ(add->weekdays, (std::set<std::int64_t>{2, 3, 4, 5, 6}));
    EXPECT_EQ(add->action, ScheduleAction::desk);

    // "schedule" with no verb means list. remove, enable and disable each take one rule id, and
    // the shorter "7392" parses as well as the full "73923FB3".
    const std::pair<std::vector<std::string_view>, ScheduleVerb> verbs[] = {
        {{"schedule"}, ScheduleVerb::list},
        {{"schedule", "list"}, ScheduleVerb::list},
        {{"schedule", "remove", "73923FB3"}, ScheduleVerb::remove},
        {{"schedule", "enable", "7392"}, ScheduleVerb::enable},
        {{"schedule", "disable", "7392"}, ScheduleVerb::disable},
    };
    for (const auto& [arguments, verb] : verbs) {
        auto parsed = parse(arguments);
        ASSERT_TRUE(parsed) << ::testing::PrintToString(arguments);
        EXPECT_EQ(parsed->scheduleVerb, verb);
    }
    auto mode = parse({"mode", "travel"});
    ASSERT_TRUE(mode);
    EXPECT_EQ(mode->command, Command::mode);
    // The mode word is kept as the string given, not as an enum.
    EXPECT_EQ(mode->mode, "travel");

    auto remove = parse({"schedule", "remove", "73923FB3"});
    ASSERT_TRUE(remove);
    EXPECT_EQ(remove->ruleId, "73923FB3");
}

// Each invocation must fail, and its description must contain the listed text. The table covers no
// words at all, unknown words, missing or empty values, overflowing, fractional, NaN and comma
// numbers, option conflicts, and options that do not belong to the command. Two behaviours show in
// it: "--verbose=1" is reported as "--verbose." without its value, and an option placed before the
// command is still checked against that command.
TEST(Arguments, UsageErrorsSayWhatIsWrong) {
    struct Case {
        std::vector<std::string_view> arguments;
        std::string_view says;
    };
    const Case cases[] = {
        {{}, "Give a command"},
        {{"stat"}, "Unknown command \"stat\""},
        {{"status", "hello"}, "Unexpected \"hello\" after status"},
        {{"status", "--verbose"}, "Unknown option --verbose"},
        {{"status", "--verbose=1"}, "Unknown option --verbose."},
        {{"status", "--socket"}, "--socket needs a value"},
        {{"status", "--socket", ""}, "--socket needs a value"},
        {{"status", "--socket="}, "--socket needs a value"},
        {{"apply", "--limit"}, "--limit needs a value"},
        {{"apply", "--limit", "80%"}, "must be a whole number"},
        {{"apply", "--limit", "8.5"}, "must be a whole number"},
        {{"apply", "--limit", "99999999999999999999"}, "must be a whole number"},
        {{"apply", "--sailing", ""}, "must be a whole number"},
        {{"apply", "--heat-threshold", "nan"}, "degrees Celsius"},
        {{"apply", "--heat-threshold", "inf"}, "degrees Celsius"},
        {{"apply", "--heat-threshold", "40,5"}, "degrees Celsius"},
        {{"apply", "--discharge", "yes"}, "expected on or off"},
        {{"apply", "--magsafe-led", "ON"}, "expected on or off"},
        {{"status", "--limit", "70"}, "Settings go only with set, apply or watch"},
        {{"restore", "--top-up"}, "Settings go only with set, apply or watch"},
        {{"set"}, "set needs at least one setting"},
        {{"set", "--top-up"}, "use apply"},
        {{"apply", "--charge-light", "1"}, "expected on or off"},
        {{"apply", "--interval", "5"}, "--interval goes only with watch"},
        {{"watch", "--interval", "0.5"}, "seconds from 1 to 60"},
        {{"watch", "--interval", "61"}, "seconds from 1 to 60"},
        {{"watch", "--json"}, "--json does not go with watch"},
        {{"battery", "--json"}, "--json does not go with battery"},
        {{"battery", "--unit", "kelvin"}, "expected celsius or fahrenheit"},
        {{"battery", "--unit"}, "--unit needs a value"},
        {{"status", "--unit", "celsius"}, "--unit goes only with battery"},
        {{"battery", "--limit", "60"}, "Settings go only with set, apply or watch"},
        {{"apply", "--state-dir", "/tmp/x"}, "--state-dir goes only with"},
        {{"help", "frobnicate"}, "No help for \"frobnicate\""},
        {{"schedule", "add", "--at", "25:00", "--days", "mon", "--mode", "desk"},
         "--at needs a time of day from 00:00 to 23:59"},
        {{"schedule", "add", "--at", "08:60", "--days", "mon", "--mode", "desk"}, "--at needs"},
        {{"schedule", "add", "--at", "8", "--days", "mon", "--mode", "desk"}, "--at needs"},
        {{"schedule", "add", "--at", "08:30", "--days", "funday", "--mode", "desk"},
         "Invalid value for --days"},
        {{"schedule", "add", "--at", "08:30", "--days", "mon", "--mode", "beach"},
         "expected desk, normal, travel or calibrate"},
        {{"schedule", "add", "--days", "mon", "--mode", "desk"}, "schedule add needs --at"},
        {{"schedule", "add", "--at", "08:30", "--mode", "desk"}, "schedule add needs --days"},
        {{"schedule", "add", "--at", "08:30", "--days", "mon"}, "schedule add needs --mode"},
        {{"schedule", "remove"}, "needs the rule's id"},
        {{"schedule", "list", "--at", "08:30"}, "go only with schedule add"},
        {{"schedule", "clear"}, "Unknown schedule command \"clear\""},
        {{"schedule", "list", "extra"}, "Unexpected \"extra\""},
        {{"status", "--at", "08:30"}, "go only with schedule add"},
        {{"schedule", "--json"}, "--json does not go with schedule"},
        // The next word is another option, not the value.
        {{"set", "--limit", "--state-dir", "/tmp/x"}, "--limit needs a value"},
        {{"--socket", "--json", "status"}, "--socket needs a value"},
        // Before the command: checked against it all the same.
        {{"--interval", "5", "apply"}, "--interval goes only with watch"},
        {{"foo", "status"}, "Unknown command \"foo\""},
        {{"apply", "--top-up", "--calibrate"}, "Give --top-up or --calibrate, not both"},
        {{"watch", "--calibrate", "--top-up"}, "not both"},
        {{"mode"}, "mode needs desk, normal or travel"},
        {{"mode", "beach"}, "Unknown mode \"beach\""},
        {{"mode", "desk", "now"}, "Unexpected \"now\" after mode"},
        {{"top-up", "--json"}, "--json does not go with top-up"},
        {{"calibrate", "--limit", "70"}, "Settings go only with set, apply or watch"},
    };
    for (const auto& c : cases) {
        auto parsed = parse(c.arguments);
        ASSERT_FALSE(parsed) << ::testing::PrintToString(c.arguments);
        EXPECT_NE(parsed.error().description.find(c.says), std::string::npos)
            << parsed.error().description;
    }
}

// answersRequest decides whether a reply fits a request. A status reply answers status, hello,
// heartbeat and apply, and ok does not answer apply. A self-test reply answers only selfTest, ok
// answers restoreNormal and uninstall, and an error reply is accepted for selfTest and
// restoreNormal.
TEST(Arguments, RepliesMustAnswerTheirRequest) {
    HelperStatus status;
    const Response statusReply = Response::status(status);
    const Response selfTestReply = Response::selfTest({});
    const Response okReply = Response::ok();
    const Response errorReply = Response::error("no");
    struct Case {
        Request request;
        // Refers to the Responses declared above the table, which live until the end of the test,
        // so every row can share the same four replies.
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
        // kindName turns the request and the reply into names for the failure message.
        EXPECT_EQ(answersRequest(c.request, c.reply), c.answers)
            << kindName(c.request) << " / " << kindName(c.reply);
    }
}

}  // namespace
}  // namespace orvano
