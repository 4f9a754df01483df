#pragma once

// How the system agent makes itself known, and how others find it.
//
// The agent holds an exclusive flock on `agent.lock` in its run folder (a
// tmpfs, /run/orvano, emptied when the unit stops) for as long as it runs;
// the kernel drops the lock when the process ends however it ends. The lock
// file is the owner's alone (0600): a user who could open it could hold a
// shared lock and keep every agent from starting. It keeps a second agent out
// and nothing more.
//
// Beside it, `agent.json` (readable by everyone) records the agent's pid and
// what it last did with the helper, for `orvanoctl status`. Others judge
// whether the agent runs from that record: its pid names a live process
// called `agentProgram`, so a record left by a killed agent, whose pid has
// since gone to another program, never counts.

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
// The agent's command name, as /proc/PID/comm reads it.
inline constexpr std::string_view agentProgram = "orvano-agent";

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

// Whether the agent recorded in `runFolder` is alive.
bool agentRunning(Env& env, const std::string& runFolder);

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
