// The agent's lock and record on a real temporary folder.

#include "OrvanoApp/AgentPresence.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

namespace fs = std::filesystem;

class AgentPresenceTest : public ::testing::Test {
  protected:
    AgentPresenceTest() {
        std::string pattern = (fs::temp_directory_path() / "orvano-agent-XXXXXX").string();
        root = mkdtemp(pattern.data()) ? pattern : "";
        run = root + "/run";
    }
    ~AgentPresenceTest() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    std::string root;
    std::string run;
};

TEST_F(AgentPresenceTest, TheLockIsHeldOnlyWhileTheAgentLives) {
    ASSERT_FALSE(root.empty());
    std::string why;
    {
        auto lock = AgentLock::take(run, why);
        ASSERT_TRUE(lock) << why;
        // A second agent is refused and says why, from another process too.
        EXPECT_FALSE(AgentLock::take(run, why));
        EXPECT_NE(why.find("Another Orvano agent is running"), std::string::npos) << why;
        pid_t child = fork();
        if (child == 0) {
            std::string childWhy;
            _exit(AgentLock::take(run, childWhy) ? 1 : 0);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The file stays behind, but a lock nobody holds keeps no agent out.
    EXPECT_TRUE(fs::exists(agentLockPath(run)));
    EXPECT_TRUE(AgentLock::take(run, why)) << why;
    EXPECT_EQ(fs::status(run).permissions() & fs::perms::others_read, fs::perms::others_read);
}

// A user who could open the lock file could hold a shared lock on it and keep
// every agent from starting; the file is the owner's alone, even one left
// open to everyone before.
TEST_F(AgentPresenceTest, NoOtherUserCanOpenTheLock) {
    ASSERT_FALSE(root.empty());
    fs::create_directories(run);
    std::ofstream(agentLockPath(run)) << "";
    fs::permissions(agentLockPath(run), fs::perms(0644));
    std::string why;
    auto lock = AgentLock::take(run, why);
    ASSERT_TRUE(lock) << why;
    EXPECT_EQ(fs::status(agentLockPath(run)).permissions(), fs::perms(0600));
    if (getuid() != 0) {
        return;  // only root can become another user to try
    }
    pid_t child = fork();
    if (child == 0) {
        if (setgid(65534) != 0 || setuid(65534) != 0) {
            _exit(2);
        }
        int fd = open(agentLockPath(run).c_str(), O_RDONLY | O_CLOEXEC);
        _exit(fd < 0 && errno == EACCES ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
}

// Others judge the agent by its record: a live process, named the agent.
TEST(AgentRunning, OnlyARecordedLiveAgentCounts) {
    struct Case {
        const char* name;
        std::optional<std::string> record;
        std::optional<std::string> comm;  // /proc/4242/comm
        bool running;
    };
    const Case cases[] = {
        {"the agent, alive", R"({"pid":4242})", "orvano-agent\n", true},
        {"no record: stopped, or not started yet", std::nullopt, "orvano-agent\n", false},
        {"the recorded process is gone", R"({"pid":4242})", std::nullopt, false},
        {"the pid now runs another program", R"({"pid":4242})", "bash\n", false},
        {"a record that is not one", "{", "orvano-agent\n", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeEnv env;
        if (c.record) {
            env.files["/run/orvano/agent.json"] = *c.record;
        }
        if (c.comm) {
            env.files["/proc/4242/comm"] = *c.comm;
        }
        EXPECT_EQ(agentRunning(env, "/run/orvano"), c.running);
    }
}

TEST(AgentState, RecordRoundTripsAndABadOneIsNone) {
    FakeEnv env;
    AgentState state;
    state.pid = 42;
    state.applied = ChargeSettings{};
    state.applied->limit = 60;
    state.appliedAt = Date{1'700'000'000.5};
    state.refusal = "Orvano's helper is being removed.";
    env.files["/run/orvano/agent.json"] = *encodeJson(state);
    EXPECT_EQ(readAgentState(env, "/run/orvano"), state);

    env.files["/run/orvano/agent.json"] = "{\"pid\":42}";
    auto bare = readAgentState(env, "/run/orvano");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->applied);
    EXPECT_FALSE(bare->refusal);

    env.files["/run/orvano/agent.json"] = "{";
    EXPECT_FALSE(readAgentState(env, "/run/orvano"));
    env.files.clear();
    EXPECT_FALSE(readAgentState(env, "/run/orvano"));
}

}  // namespace
}  // namespace orvano
