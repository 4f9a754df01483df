// The agent's API client against a dbusmock stand-in of org.orvano.Agent1 on
// a private system bus: what the calls change, what the replies read as, and
// which exit status each failure becomes.

#include <gtest/gtest.h>

#include <string>

#include "OrvanoApp/AgentApiClient.hpp"
#include "OrvanoApp/HelperClient.hpp"
#include "Support/PrivateBus.hpp"

namespace orvano {
namespace {

using testing::BusKind;
using testing::PrivateBus;

// The mock's Python template, found relative to the folder named by the ORVANO_TEST_DATA macro, so
// the path follows wherever that macro points.
const std::string agentMock = ORVANO_TEST_DATA "/../Support/orvano_agent_mock.py";

// Each test gets its own private bus with the agent's name unowned. The agent mock runs only once
// a test calls startAgent, so a test that never calls it meets a bus with no agent on it.
class AgentApiClientTest : public ::testing::Test {
  protected:
    // A missing daemon or dbusmock skips the test rather than failing it. A bus that will not
    // start fails it.
    void SetUp() override {
        if (!PrivateBus::available()) {
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
        }
        ASSERT_TRUE(bus.start());
    }

    // `parameters` is a JSON object passed to the mock with -p. "{}" gives the mock's starting
    // state, and the refusal test adds refuse and message keys. A failed ASSERT here ends only
    // this helper, not the calling test.
    void startAgent(const std::string& parameters = "{}") {
        ASSERT_TRUE(bus.startMock(agentBusName, {"-t", agentMock, "-p", parameters}));
    }

    // Calls connect() afresh each time and takes its value. A failed connection is recorded as a
    // test failure through EXPECT_TRUE.
    AgentApiClient client() {
        auto connected = AgentApiClient::connect();
        EXPECT_TRUE(connected.ok());
        return std::move(connected).value();
    }

    // The private daemon plays the system bus, which is the bus connect() reaches, as the
    // DBUS_SYSTEM_BUS_ADDRESS test below shows.
    PrivateBus bus{BusKind::system};
};

// The mock's starting state with "{}" includes default settings, no key under policy, a limit of
// 80 in force, and no session.
TEST_F(AgentApiClientTest, ReadsEveryProperty) {
    startAgent();
    auto properties = client().properties();
    ASSERT_TRUE(properties.ok()) << properties.error().description;
    EXPECT_EQ(properties->settings, ChargeSettings{});
    EXPECT_TRUE(properties->managedSettings.empty());
    EXPECT_EQ(properties->limitInForce, 80);
    EXPECT_EQ(properties->helperStatus, "holding");
    EXPECT_EQ(properties->reason, "Holding the charge at the limit.");
    EXPECT_EQ(properties->percent, 80);
    EXPECT_TRUE(properties->pluggedIn);
    EXPECT_TRUE(properties->hasBattery);
    EXPECT_EQ(properties->controlMethod, "charge_control_end_threshold");
    // An empty session name means no session is running, and sessionSince then reads 0.
    EXPECT_EQ(properties->session, "");
    EXPECT_EQ(properties->sessionSince, 0u);
    EXPECT_TRUE(properties->holdsHeartbeat);
}

// Comparing the whole settings struct against defaults plus the three given fields proves that
// set() touched no other key.
TEST_F(AgentApiClientTest, SetChangesOnlyTheGivenKeys) {
    startAgent();
    auto api = client();
    SettingsChange changes;
    changes.limit = 70;
    changes.magsafeLED = true;
    // A fractional value checks that heatThreshold keeps its decimals through the call and back.
    changes.heatThreshold = 42.5;
    ASSERT_TRUE(api.set(changes).ok());
    auto properties = api.properties();
    ASSERT_TRUE(properties.ok());
    ChargeSettings expected;
    expected.limit = 70;
    expected.magsafeLED = true;
    expected.heatThreshold = 42.5;
    EXPECT_EQ(properties->settings, expected);
}

// Each properties() call reads the agent again, so every check sees the state left by the call
// just before it.
TEST_F(AgentApiClientTest, ModesAndSessions) {
    startAgent();
    auto api = client();
    ASSERT_TRUE(api.setMode("desk").ok());
    // Desk mode sets the stored limit to 60.
    EXPECT_EQ(api.properties()->settings.limit, 60);
    ASSERT_TRUE(api.startCalibration().ok());
    EXPECT_EQ(api.properties()->session, "calibration");
    EXPECT_EQ(api.properties()->calibrationPhase, "charging");
    // The mock reports this fixed value for the session's start, so it can be compared exactly.
    EXPECT_EQ(api.properties()->sessionSince, 1700000000u);
    ASSERT_TRUE(api.cancelSession().ok());
    EXPECT_EQ(api.properties()->session, "");
    ASSERT_TRUE(api.startTopUp().ok());
    EXPECT_EQ(api.properties()->session, "topUp");
}

// addSchedule returns the new rule's id as text, and the listed rule carries a parsed id whose
// text() must match it.
TEST_F(AgentApiClientTest, ScheduleRulesRoundTrip) {
    startAgent();
    auto api = client();
    ScheduleRule rule;
    rule.hour = 7;
    rule.minute = 30;
    rule.weekdays = {2, 3, 4, 5, 6};
    rule.action = ScheduleAction::travel;
    rule.enabled = true;
    auto id = api.addSchedule(rule);
    ASSERT_TRUE(id.ok()) << id.error().description;

    auto rules = api.listSchedules();
    ASSERT_TRUE(rules.ok()) << rules.error().description;
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_EQ((*rules)[0].id.text(), *id);
    // Copying the assigned id into the local rule lets the whole rule compare equal, so every
    // other field must come back as it was sent.
    rule.id = (*rules)[0].id;
    EXPECT_EQ((*rules)[0], rule);

    ASSERT_TRUE(api.enableSchedule(*id, false).ok());
    EXPECT_FALSE((*api.listSchedules())[0].enabled);
    ASSERT_TRUE(api.removeSchedule(*id).ok());
    EXPECT_TRUE(api.listSchedules()->empty());

    // Removing an id that is already gone is NotFound. That counts as the caller's mistake and
    // gets the usage status, like an out-of-range setting.
    Status missing = api.removeSchedule(*id);
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().name, agentError::notFound);
    EXPECT_EQ(exitStatusFor(missing.error()), exitUsage);
}

TEST_F(AgentApiClientTest, SelfTestAnswer) {
    startAgent();
    auto answer = client().selfTest();
    ASSERT_TRUE(answer.ok());
    EXPECT_TRUE(answer->passed);
    EXPECT_EQ(answer->report, "Stopping charging: passed.");
}

// The agent's refusals keep their name and sentence, change nothing, and
// map to their own exit status.
TEST_F(AgentApiClientTest, RefusalsKeepTheAgentsNameAndSentence) {
    struct Case {
        std::string_view name;
        const char* message;
        int status;
    };
    for (const Case& each : {
             Case{agentError::notAuthorized, "Changing the charge settings needs authorisation.",
                  exitNotAuthorized},
             Case{agentError::managedByPolicy, "The administrator's policy sets the limit.",
                  exitManagedByPolicy},
             Case{agentError::unavailable, "The helper is not running.", exitUnreachable},
             Case{agentError::failed, "The settings could not be stored.", exitErrorResponse},
         }) {
        SCOPED_TRACE(std::string(each.name));
        // The mock is told which error name to answer changes with, and with which sentence. None
        // of the messages holds a quote or backslash, so plain concatenation yields valid JSON.
        startAgent(R"({"refuse": ")" + std::string(each.name) + R"(", "message": ")" +
                   each.message + R"("})");
        auto api = client();
        SettingsChange changes;
        changes.limit = 60;
        // Even made interactive, the call must return the agent's error name and sentence
        // unchanged.
        Status refused = api.set(changes, AgentCall{.interactive = true});
        ASSERT_FALSE(refused.ok());
        EXPECT_EQ(refused.error().name, each.name);
        EXPECT_EQ(refused.error().description, each.message);
        EXPECT_EQ(exitStatusFor(refused.error()), each.status);
        // The refused set leaves the mock's starting limit of 80 in place. Other changing calls
        // such as startTopUp are refused as well.
        EXPECT_EQ(api.properties()->settings.limit, 80);
        EXPECT_FALSE(api.startTopUp().ok());
        // Stops this case's mock so the next pass can start a new one under the same name with its
        // own parameters.
        bus.stopMocks();
    }
}

// 150 lies above the 20 to 100 range named in the message. The agent's InvalidSetting reply maps
// to the usage status.
TEST_F(AgentApiClientTest, OutOfRangeIsAUsageError) {
    startAgent();
    SettingsChange changes;
    changes.limit = 150;
    Status refused = client().set(changes);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().name, agentError::invalidSetting);
    EXPECT_EQ(refused.error().description, "limit must be 20 to 100.");
    EXPECT_EQ(exitStatusFor(refused.error()), exitUsage);
}

// No startAgent here: the bus runs but no one owns the agent's name. This counts as absent and
// shares the unreachable status with the Unavailable refusal.
TEST_F(AgentApiClientTest, NoAgentOnTheBusIsAbsent) {
    Status absent = client().startTopUp();
    ASSERT_FALSE(absent.ok());
    EXPECT_TRUE(agentAbsent(absent.error())) << absent.error().name;
    EXPECT_EQ(absent.error().description, "the Orvano agent is not running");
    EXPECT_EQ(exitStatusFor(absent.error()), exitUnreachable);
}

// Points the system bus at an address with nothing behind it. Whether connect() fails at once or
// only the first call fails, the failure taken must read as absent.
TEST(AgentApiClientNoBusTest, NoSystemBusIsAbsent) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", PrivateBus::nowhere, 1);
    auto connected = AgentApiClient::connect();
    Error failure = connected.ok() ? connected->properties().error() : connected.error();
    // Unset as soon as the failure is captured, so later tests in this process do not inherit the
    // unreachable address.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    EXPECT_TRUE(agentAbsent(failure)) << failure.description;
    EXPECT_EQ(exitStatusFor(failure), exitUnreachable);
}

// Sorted by status: mistakes by the caller give usage, and authorisation errors, including the
// bus's own, give not-authorized. Policy gets its own status. An agent that is gone or silent
// gives unreachable, an unknown method gives protocol, and any other name, even an unheard one,
// gives error response.
TEST(AgentApiClientExitTest, EachErrorNameHasItsStatus) {
    struct Case {
        const char* name;
        int status;
    };
    for (const Case& each : {
             Case{"org.orvano.Error.InvalidSetting", exitUsage},
             Case{"org.orvano.Error.UnknownSetting", exitUsage},
             Case{"org.orvano.Error.NotFound", exitUsage},
             Case{"org.orvano.Error.NotAuthorized", exitNotAuthorized},
             Case{"org.freedesktop.DBus.Error.AccessDenied", exitNotAuthorized},
             Case{"org.freedesktop.DBus.Error.InteractiveAuthorizationRequired", exitNotAuthorized},
             Case{"org.orvano.Error.ManagedByPolicy", exitManagedByPolicy},
             Case{"org.orvano.Error.Unavailable", exitUnreachable},
             Case{"org.freedesktop.DBus.Error.ServiceUnknown", exitUnreachable},
             Case{"org.freedesktop.DBus.Error.NoReply", exitUnreachable},
             Case{"org.freedesktop.DBus.Error.Spawn.ChildExited", exitUnreachable},
             Case{"org.freedesktop.DBus.Error.UnknownMethod", exitProtocol},
             Case{"org.orvano.Error.Failed", exitErrorResponse},
             Case{"org.example.Unheard", exitErrorResponse},
         }) {
        // Only the name is filled in, which shows that the status depends on the name alone.
        EXPECT_EQ(exitStatusFor(Error{"", 0, each.name}), each.status) << each.name;
    }
}

}  // namespace
}  // namespace orvano
