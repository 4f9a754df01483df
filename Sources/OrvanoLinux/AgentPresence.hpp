#pragma once

// How the system agent makes itself known, and how others find it.
//
// The agent holds an exclusive flock on `agent.lock` in its run folder (a
// tmpfs, /run/orvano) for as long as it runs; the kernel drops the lock when
// the process ends however it ends, so a stale file never counts as a running
// agent. Beside it, `agent.json` records what the agent last did with the
// helper, for `orvanoctl status`. Both are readable by everyone.

#include <memory>
#include <optional>
#include <string>

#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Result.hpp"

namespace orvano {

// The machine's settings and schedules (written by root, read by all).
inline constexpr std::string_view defaultStateFolder = "/var/lib/orvano";
// The agent's lock and state record.
inline constexpr std::string_view defaultRunFolder = "/run/orvano";

std::string agentLockPath(const std::string& runFolder);
std::string agentStatePath(const std::string& runFolder);

// The held lock; released when destroyed.
class AgentLock {
  public:
    // Creates the run folder (0755) and takes the lock without waiting; null
    // with the cause in `why` when another agent holds it or the file could
    // not be opened.
    static std::unique_ptr<AgentLock> take(const std::string& runFolder, std::string& why);
    ~AgentLock();
    AgentLock(const AgentLock&) = delete;
    AgentLock& operator=(const AgentLock&) = delete;

  private:
    explicit AgentLock(int fd) : fd_(fd) {}
    int fd_;
};

// Whether a process holds the agent's lock in `runFolder`.
bool agentRunning(const std::string& runFolder);

// What the agent last did with the helper.
struct AgentState {
    std::int64_t pid = 0;
    // The settings the helper last accepted from the agent, and when.
    std::optional<ChargeSettings> applied;
    std::optional<Date> appliedAt;
    // The helper's sentence when it last refused the agent's apply; absent
    // once an apply goes through.
    std::optional<std::string> refusal;

    bool operator==(const AgentState&) const = default;
};

Json toJson(const AgentState& state);
ReadError readJson(const Json& json, AgentState& out);

// The record in `runFolder`; absent when there is none or it cannot be read.
std::optional<AgentState> readAgentState(Env& env, const std::string& runFolder);

}  // namespace orvano
