// The agent's lock and record on a real temporary folder.

#include "OrvanoLinux/AgentPresence.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder of its own; `run` inside it is not created here, so a test starts
// with no run folder at all.
class AgentPresenceTest : public ::testing::Test {
  protected:
    AgentPresenceTest() {
        std::string pattern = (fs::temp_directory_path() / "orvano-agent-XXXXXX").string();
        // mkdtemp fills in the X's of `pattern` in place; if it fails, `root` stays empty and each
        // test's first assertion stops it before `run` is used.
        root = mkdtemp(pattern.data()) ? pattern : "";
        run = root + "/run";
    }
    ~AgentPresenceTest() override {
        std::error_code ignored;
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        fs::remove_all(root, ignored);
    }
    std::string root;
    std::string run;
};

TEST_F(AgentPresenceTest, TheLockIsHeldOnlyWhileTheAgentLives) {
    ASSERT_FALSE(root.empty());
    EXPECT_FALSE(agentRunning(run)) << "no folder, no agent";
    std::string why;
    {
        auto lock = AgentLock::take(run, why);
        ASSERT_TRUE(lock) << why;
        EXPECT_TRUE(agentRunning(run));
        // A second agent is refused and says why.
        EXPECT_FALSE(AgentLock::take(run, why));
        EXPECT_NE(why.find("Another Orvano agent is running"), std::string::npos) << why;
        // Seen from another process too (a user's orvanoctl).
        pid_t child = fork();
        if (child == 0) {
            // _exit leaves at once, without running the test framework's exit handlers in the
            // child.
            _exit(agentRunning(run) ? 0 : 1);
        }
        int status = 0;
        waitpid(child, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The file stays behind, but a lock nobody holds is no agent.
    EXPECT_TRUE(fs::exists(agentLockPath(run)));
    EXPECT_FALSE(agentRunning(run));
    // Others must be able to read the run folder, so users' tools can look for the agent.
    EXPECT_EQ(fs::status(run).permissions() & fs::perms::others_read, fs::perms::others_read);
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

    // A record holding only the pid still reads, with the optional fields left empty.
    env.files["/run/orvano/agent.json"] = "{\"pid\":42}";
    auto bare = readAgentState(env, "/run/orvano");
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->applied);
    EXPECT_FALSE(bare->refusal);

    // A truncated record and a missing file both read as no state.
    env.files["/run/orvano/agent.json"] = "{";
    EXPECT_FALSE(readAgentState(env, "/run/orvano"));
    env.files.clear();
    EXPECT_FALSE(readAgentState(env, "/run/orvano"));
}

}  // namespace
}  // namespace orvano
