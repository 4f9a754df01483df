/*
 * Keeps the session file in step with the agent's session: load reads it once, and keep writes
 * through write only on change. stored_ holds what the file is known to contain, so it decides
 * whether keep writes at all.
 */
#include "OrvanoAgent/SessionStore.hpp"

#include <cerrno>

namespace orvano {

bool inProgress(const SessionState& session) {
    return session.topUp || session.calibration.has_value();
}

SessionState SessionStore::load() {
    if (!env_.fileExists(path_)) {
        // No file means an empty session is stored, so keeping an empty one writes nothing.
        stored_ = SessionState{};
        return SessionState{};
    }
    // Reading one byte past the bound tells a file of exactly 4096 bytes from a larger one without
    // reading all of it.
    auto text = env_.readFilePrefix(path_, largestFile + 1);
    std::optional<std::string> problem;
    std::optional<SessionState> session;
    if (!text) {
        problem = "Couldn't read " + path_ + ": " + text.error().description;
    } else if (text->size() > largestFile) {
        problem = path_ + " is too large to be a session";
    } else if (auto decoded = decodeJsonText<SessionState>(*text); !decoded) {
        problem = path_ + " is damaged: " + decoded.error().description;
    } else {
        session = *decoded;
    }
    // stored_ stays unset here, so the first keep writes whatever session there is; even an empty
    // one removes the bad file.
    if (!session) {
        // The next change of session replaces the file.
        say_(*problem + "; no top-up or calibration resumed.");
        return SessionState{};
    }
    stored_ = *session;
    if (inProgress(*session)) {
        std::string what;
        if (session->topUp) {
            what = "the top-up";
        }
        if (session->calibration) {
            what += std::string(what.empty() ? "" : " and ") + "the calibration at " +
                    std::string(toString(*session->calibration));
        }
        say_("Resuming " + what + " in progress before the restart.");
    }
    return *session;
}

Status SessionStore::keep(const SessionState& session) {
    if (stored_ && *stored_ == session) {
        return {};
    }
    Status written = write(session);
    if (written) {
        stored_ = session;
        lastProblem_.clear();
    } else if (written.error().description != lastProblem_) {
        lastProblem_ = written.error().description;
        say_("Couldn't keep the session for a restart: " + lastProblem_ + ".");
    }
    return written;
}

Status SessionStore::write(const SessionState& session) {
    if (!inProgress(session)) {
        if (auto removed = env_.removeFile(path_); !removed && removed.error().code != ENOENT) {
            return removed;
        }
        return {};
    }
    auto text = encodeJson(session);
    if (!text) {
        return text.error();
    }
    return env_.replaceFile(path_, *text + "\n");
}

}  // namespace orvano
