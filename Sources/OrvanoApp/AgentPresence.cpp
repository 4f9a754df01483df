#include "OrvanoApp/AgentPresence.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "OrvanoCore/Text.hpp"

namespace orvano {

std::string agentLockPath(const std::string& runFolder) {
    return runFolder + "/agent.lock";
}

std::string agentStatePath(const std::string& runFolder) {
    return runFolder + "/agent.json";
}

std::unique_ptr<AgentLock> AgentLock::take(const std::string& runFolder, std::string& why) {
    // Readable by everyone, for the record beside the lock.
    if (mkdir(runFolder.c_str(), 0755) != 0 && errno != EEXIST) {
        why = "Couldn't create " + runFolder + ": " + std::strerror(errno) + ".";
        return nullptr;
    }
    const std::string path = agentLockPath(runFolder);
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        why = "Couldn't open " + path + ": " + std::strerror(errno) + ".";
        return nullptr;
    }
    // A file left by an earlier version may still be open to everyone.
    if (fchmod(fd, 0600) != 0) {
        why = "Couldn't restrict " + path + ": " + std::strerror(errno) + ".";
        close(fd);
        return nullptr;
    }
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        int error = errno;
        close(fd);
        if (error == EWOULDBLOCK) {
            why = "Another Orvano agent is running (it holds " + path + ").";
            return nullptr;
        }
        why = "Couldn't lock " + path + ": " + std::strerror(error) + ".";
        return nullptr;
    }
    // The pid, for a person looking; the lock is what counts.
    std::string pid = std::to_string(getpid()) + "\n";
    if (ftruncate(fd, 0) != 0 || pwrite(fd, pid.data(), pid.size(), 0) < 0) {
        // Not fatal: the lock is held all the same.
    }
    return std::unique_ptr<AgentLock>(new AgentLock(fd));
}

AgentLock::~AgentLock() {
    close(fd_);
}

bool agentRunning(Env& env, const std::string& runFolder) {
    auto state = readAgentState(env, runFolder);
    if (!state || state->pid <= 0) {
        return false;
    }
    // /proc/PID/comm reads only while the process exists (alive, whoever owns
    // it), and names the program it runs.
    auto name = env.readFile("/proc/" + std::to_string(state->pid) + "/comm");
    return name && trimmed(*name) == agentProgram;
}

Json toJson(const AgentState& state) {
    return JsonObjectWriter()
        .put("pid", state.pid)
        .put("applied", state.applied)
        .put("appliedAt", state.appliedAt)
        .put("refusal", state.refusal)
        .take();
}

ReadError readJson(const Json& json, AgentState& out) {
    AgentState state;
    JsonObjectReader reader(json);
    reader.required("pid", state.pid)
        .optional("applied", state.applied)
        .optional("appliedAt", state.appliedAt)
        .optional("refusal", state.refusal);
    if (!reader.error()) {
        out = state;
    }
    return reader.error();
}

std::optional<AgentState> readAgentState(Env& env, const std::string& runFolder) {
    auto text = env.readFile(agentStatePath(runFolder));
    if (!text) {
        return std::nullopt;
    }
    auto state = decodeJsonText<AgentState>(*text);
    if (!state) {
        return std::nullopt;
    }
    return *state;
}

}  // namespace orvano
