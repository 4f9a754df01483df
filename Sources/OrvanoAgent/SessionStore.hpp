#pragma once

// The top-up or calibration in progress, kept in session.json in the agent's
// state folder so that it outlives the agent: a restart (a crash, an upgrade,
// the machine rebooting) resumes it where it was. A calibration resumes at
// its phase with the phase's start, so the hour held full and the 72 h limit
// count from when the phase really began; a top-up resumes as it was and
// still ends when the machine is seen unplugged.
//
// The file is replaced whole (through a temporary file, so a crash leaves
// the old one or the new one) and only when the session changed; it is
// removed when nothing is in progress.

#include <functional>
#include <optional>
#include <string>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Session.hpp"

namespace orvano {

class SessionStore {
  public:
    static constexpr std::string_view fileName = "session.json";
    // A session is a few dozen bytes: a larger file is not one.
    static constexpr std::size_t largestFile = 4096;
    // A line for the log.
    using Say = std::function<void(const std::string& line)>;

    SessionStore(Env& env, const std::string& stateFolder, Say say)
        : env_(env), path_(stateFolder + "/" + std::string(fileName)), say_(std::move(say)) {}

    // The stored session, told in one line when something is resumed; none
    // without a file. A file that cannot be read or decoded resumes nothing,
    // and says why.
    SessionState load();
    // Stores `session` when it differs from what was stored last. A failure
    // is told once (until the next different failure) and tried again at
    // the next call.
    Status keep(const SessionState& session);

    const std::string& path() const { return path_; }

  private:
    Status write(const SessionState& session);

    Env& env_;
    std::string path_;
    Say say_;
    // What the file holds, as far as this store knows.
    std::optional<SessionState> stored_;
    std::string lastProblem_;
};

// Whether a session has anything in progress.
bool inProgress(const SessionState& session);

}  // namespace orvano
