// The built orvanoctl changing settings through the agent's API: a dbusmock
// stand-in of org.orvano.Agent1 on a private system bus answers, allows or
// refuses; the client's words and exit statuses follow.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "OrvanoApp/AgentApiClient.hpp"
#include "OrvanoApp/HelperClient.hpp"
#include "Support/FileText.hpp"
#include "Support/PrivateBus.hpp"

// Passed to the client so it inherits DBUS_SYSTEM_BUS_ADDRESS from bus.start().
extern char** environ;

namespace orvano {
namespace {

using testing::BusKind;
using testing::PrivateBus;

const std::string agentMock = ORVANO_TEST_DATA "/../Support/orvano_agent_mock.py";

// `status` stays -1 when the spawn fails or the client does not exit normally, for example when a
// signal kills it.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the client with `arguments`, standard input from /dev/null (no
// terminal, so no password prompt), its output caught in files.
Outcome client(const std::vector<std::string>& arguments) {
    // Each run gets its own folder, so the output files start empty and no O_TRUNC is needed.
    char folder[] = "/tmp/orvanoctl-run-XXXXXX";
    EXPECT_NE(mkdtemp(folder), nullptr);
    const std::string out = std::string(folder) + "/out";
    const std::string err = std::string(folder) + "/err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The actions run in the child only. They open descriptors 0, 1 and 2 before the client
    // starts, which leaves the test's own streams untouched.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT, 0600);
    std::vector<std::string> words{ORVANO_CLIENT};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // word.data() gives the mutable char* that argv needs; `words` outlives the spawn.
    for (auto& word : words) {
        argv.push_back(word.data());
    }
    argv.push_back(nullptr);
    Outcome run;
    pid_t pid = -1;
    if (posix_spawn(&pid, ORVANO_CLIENT, &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    run.out = testing::fileText(out);
    run.err = testing::fileText(err);
    std::filesystem::remove_all(folder);
    return run;
}

class AgentCommandsTest : public ::testing::Test {
  protected:
    // The skip comes before the bus starts. start() without a configuration runs the session
    // configuration, while the bus's kind still makes it the system bus's address.
    void SetUp() override {
        if (!PrivateBus::available()) {
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock is not installed";
        }
        ASSERT_TRUE(bus.start());
    }

    void startAgent(const std::string& parameters = "{}") {
        // dbusmock loads the agent template with -t and receives `parameters` as JSON through -p.
        // The call returns once the mock owns agentBusName.
        ASSERT_TRUE(bus.startMock(agentBusName, {"-t", agentMock, "-p", parameters}));
    }

    // Each call opens a new API connection. On failure it returns default properties, so the
    // caller's expectations fail instead of dereferencing an error.
    AgentProperties agent() {
        auto api = AgentApiClient::connect();
        EXPECT_TRUE(api.ok());
        auto properties = api->properties();
        EXPECT_TRUE(properties.ok());
        return properties.ok() ? *properties : AgentProperties{};
    }

    // BusKind::system puts the daemon's address in DBUS_SYSTEM_BUS_ADDRESS and starts mocks with
    // --system.
    PrivateBus bus{BusKind::system};
};

TEST_F(AgentCommandsTest, SetGoesThroughTheAgent) {
    startAgent();
    Outcome run = client({"set", "--limit", "70", "--charge-light", "on"});
    EXPECT_EQ(run.status, exitOk) << run.err;
    EXPECT_NE(run.out.find("Stored:"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("The Orvano agent applies this now."), std::string::npos) << run.out;
    EXPECT_EQ(agent().settings.limit, 70);
    EXPECT_TRUE(agent().settings.magsafeLED);
}

TEST_F(AgentCommandsTest, SetSaysWhatHappensWhenTheHelperDoesNotAnswer) {
    // The helper status is the empty string here, which the client words as "once the helper runs"
    // instead of "applies this now".
    startAgent(R"({"helperStatus": ""})");
    Outcome run = client({"set", "--limit", "70"});
    EXPECT_EQ(run.status, exitOk) << run.err;
    EXPECT_EQ(run.out.find("applies this now"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("once the helper runs"), std::string::npos) << run.out;
}

// The agent's refusals: a sentence, their own status, nothing changed.
TEST_F(AgentCommandsTest, RefusalsHaveTheirSentenceAndStatus) {
    struct Case {
        const char* name;
        const char* message;
        std::vector<std::string> arguments;
        int status;
    };
    // Every case starts its own mock, so each one checks against the mock's starting state: limit
    // 80 and no session.
    for (const Case& each : {
             Case{"org.orvano.Error.NotAuthorized",
                  "Changing the charge settings needs an administrator's password.",
                  {"set", "--limit", "60"},
                  exitNotAuthorized},
             Case{"org.orvano.Error.NotAuthorized",
                  "Changing the charge settings needs an administrator's password.",
                  {"mode", "desk"},
                  exitNotAuthorized},
             Case{"org.orvano.Error.ManagedByPolicy",
                  "The administrator's policy sets the limit.",
                  {"set", "--limit", "60"},
                  exitManagedByPolicy},
             Case{"org.orvano.Error.ManagedByPolicy",
                  "The administrator's policy sets the limit.",
                  {"schedule", "add", "--at", "07:00", "--days", "daily", "--mode", "desk"},
                  exitManagedByPolicy},
             Case{"org.orvano.Error.Unavailable",
                  "The helper is not running.",
                  {"top-up"},
                  exitUnreachable},
         }) {
        SCOPED_TRACE(each.arguments[0] + " / " + each.name);
        // Builds JSON such as {"refuse": "org.orvano.Error.Unavailable", "message": "The helper is
        // not running."}. The messages are inserted unescaped, so they must hold no double quotes.
        startAgent(std::string(R"({"refuse": ")") + each.name + R"(", "message": ")" +
                   each.message + R"("})");
        Outcome run = client(each.arguments);
        EXPECT_EQ(run.status, each.status) << run.err;
        EXPECT_NE(run.err.find(each.message), std::string::npos) << run.err;
        EXPECT_EQ(run.out, "");
        AgentProperties after = agent();
        EXPECT_EQ(after.settings.limit, 80);
        EXPECT_EQ(after.session, "");
        // The mock must release the agent's name before the next case's mock can claim it.
        bus.stopMocks();
    }
}

TEST_F(AgentCommandsTest, ModesAndSessions) {
    startAgent();
    struct Case {
        std::vector<std::string> arguments;
        const char* says;
        std::int64_t limit;
        const char* session;
    };
    // All the cases share one mock, and the state carries over: travel leaves the limit at 100,
    // which top-up, cancel and calibrate then keep.
    for (const Case& each : {
             Case{{"mode", "desk"}, "Mode desk: limit 60 %.", 60, ""},
             Case{{"mode", "travel"}, "Mode travel: limit 100 %.", 100, ""},
             Case{{"top-up"}, "Top-up started", 100, "topUp"},
             Case{{"cancel"}, "Session ended", 100, ""},
             Case{{"calibrate"}, "Calibration started", 100, "calibration"},
         }) {
        SCOPED_TRACE(each.arguments[0]);
        Outcome run = client(each.arguments);
        EXPECT_EQ(run.status, exitOk) << run.err;
        EXPECT_NE(run.out.find(each.says), std::string::npos) << run.out;
        EXPECT_EQ(agent().settings.limit, each.limit);
        EXPECT_EQ(agent().session, each.session);
    }
}

TEST_F(AgentCommandsTest, ScheduleChangesGoThroughTheAgent) {
    startAgent();
    Outcome added =
        client({"schedule", "add", "--at", "07:30", "--days", "mon-fri", "--mode", "travel"});
    ASSERT_EQ(added.status, exitOk) << added.err;
    EXPECT_NE(added.out.find("Added rule "), std::string::npos) << added.out;
    EXPECT_NE(added.out.find("07:30"), std::string::npos) << added.out;
    EXPECT_NE(added.out.find("acts on each rule at its time"), std::string::npos) << added.out;

    // Listed from the agent, not from the machine's file, which it never wrote.
    Outcome listed = client({"schedule", "list"});
    EXPECT_EQ(listed.status, exitOk) << listed.err;
    EXPECT_NE(listed.out.find("07:30  Mon-Fri"), std::string::npos) << listed.out;

    auto api = AgentApiClient::connect();
    auto rules = api->listSchedules();
    ASSERT_TRUE(rules.ok());
    ASSERT_EQ(rules->size(), 1u);
    // The commands below identify the rule by the first six characters of its id.
    const std::string prefix = (*rules)[0].id.text().substr(0, 6);

    Outcome disabled = client({"schedule", "disable", prefix});
    EXPECT_EQ(disabled.status, exitOk) << disabled.err;
    EXPECT_FALSE((*api->listSchedules())[0].enabled);
    Outcome removed = client({"schedule", "remove", prefix});
    EXPECT_EQ(removed.status, exitOk) << removed.err;
    EXPECT_TRUE(api->listSchedules()->empty());
    // The rule is gone by now, so the same prefix matches nothing and the client answers with
    // exitUsage.
    Outcome missing = client({"schedule", "remove", prefix});
    EXPECT_EQ(missing.status, exitUsage);
}

TEST_F(AgentCommandsTest, AgentCommandsWithoutAnAgent) {
    // No mock is started here, so the bus runs but nobody owns the agent's name.
    for (const char* command : {"top-up", "calibrate", "cancel"}) {
        Outcome run = client({command});
        EXPECT_EQ(run.status, exitUnreachable) << command;
        EXPECT_NE(run.err.find("the Orvano agent is not running"), std::string::npos) << run.err;
    }
}

}  // namespace
}  // namespace orvano
