/*
 * Keeps charge settings and the session state in step between files in an optional folder and a
 * helper reached through the exchanger. start() picks the first settings (given, then saved, then
 * defaults) and marks them for applying. followSettings() and followSchedules() take in changes
 * from the files, and round() then sends either an apply or a heartbeat. needApply_ links these
 * steps: any change sets it, and only an answer from the helper clears it. Messages go through
 * say_, and a file problem is told only when its text differs from the last one told.
 */
#include "OrvanoLinux/Watcher.hpp"

#include "OrvanoLinux/StatusText.hpp"

namespace orvano {

Watcher::Watcher(Env& env, Exchanger exchanger, Place place, Say say)
    : env_(env),
      exchanger_(std::move(exchanger)),
      place_(std::move(place)),
      say_(std::move(say)),
      lastScheduleCheck_(env.now()) {
    // Without a folder, files_ stays empty and every file step returns at once, so settings live
    // only in memory.
    if (place_.folder) {
        files_.emplace(env_, *place_.folder);
    }
}

// Only the last text is remembered, so problem A, then B, then A again tells A twice.
void Watcher::fileProblem(const std::string& problem) {
    // A problem with the files is told once, not every round.
    if (problem != lastFileProblem_) {
        say_(problem, true);
        lastFileProblem_ = problem;
    }
}

const ChargeSettings& Watcher::start(const std::optional<ChargeSettings>& given,
                                     SessionState session) {
    // Given settings win; saved ones may still replace these defaults below, but only when nothing
    // was given.
    settings_ = given.value_or(ChargeSettings{});
    session_ = session;
    lastScheduleCheck_ = env_.now();
    needApply_ = true;
    if (!files_) {
        return settings_;
    }
    if (given) {
        // Saving before loading makes the load below read the given settings back, so known_ ends
        // up matching the file.
        if (auto error = files_->saveSettings(settings_)) {
            fileProblem(error->description);
        }
    }
    auto saved = files_->loadSettings();
    if (!saved) {
        // The note about defaults is added only when nothing was given, because only then does
        // settings_ stay at the defaults.
        fileProblem(saved.error().description + (given ? "" : " Using the default settings."));
    } else {
        known_ = *saved;
        if (known_ && !given) {
            settings_ = *known_;
            startedFromSaved_ = true;
        }
    }
    return settings_;
}

void Watcher::followSettings() {
    if (!files_) {
        return;
    }
    auto saved = files_->loadSettings();
    if (!saved) {
        fileProblem(saved.error().description);
    } else if (*saved && *saved != known_) {
        known_ = *saved;
        settings_ = **saved;
        say_("Settings changed: limit " + std::to_string(settings_.limit) + "%.", false);
        needApply_ = true;
    }
}

void Watcher::followSchedules() {
    if (!files_) {
        return;
    }
    Date now = env_.now();
    auto rules = files_->loadSchedules();
    if (!rules) {
        fileProblem(rules.error().description);
    } else if (auto due = dueRules(*rules, lastScheduleCheck_, now, place_.calendar);
               !due.empty()) {
        auto outcome = applyScheduleRules(due, settings_, session_, now);
        for (const auto& change : outcome.changes) {
            say_(change, false);
        }
        if (outcome.settings != settings_) {
            settings_ = outcome.settings;
            // known_ is set only after a successful save, so followSettings does not mistake this
            // program's own write for an outside change.
            if (auto error = files_->saveSettings(settings_)) {
                fileProblem(error->description);
            } else {
                known_ = settings_;
            }
        }
        session_ = outcome.session;
        needApply_ = true;
    }
    lastScheduleCheck_ = now;
}

Watcher::Round Watcher::round(ClientFailure* failure) {
    // At most two requests per round: the heartbeat (or apply), and one
    // re-apply when the session moved on.
    for (int attempt = 0; attempt < 2; ++attempt) {
        // On the first pass this is an apply if anything changed, otherwise a heartbeat; a second
        // pass happens only after the session advanced, so it is always an apply.
        Request request = needApply_ ? Request::apply(settings_, session_) : Request::heartbeat();
        auto result = exchanger_(request);
        if (auto* unreachable = std::get_if<ClientFailure>(&result)) {
            if (failure != nullptr) {
                *failure = *unreachable;
            }
            // A helper that restarted keeps nothing: apply again once it
            // answers.
            needApply_ = true;
            // Clearing shown_ makes the next answered status be told again.
            shown_.reset();
            return Round::unreachable;
        }
        const Response& response = std::get<Exchange>(result).response;
        if (const auto* error = std::get_if<Response::Error>(&response.kind)) {
            say_("The helper refused " + std::string(kindName(request)) + ": " + error->message,
                 true);
            // refusal_ records only a refused apply; needApply_ stays set because the return comes
            // before it is cleared, so the next round applies again.
            if (needApply_) {
                refusal_ = error->message;
            }
            return Round::refused;
        }
        if (needApply_) {
            applied_ = settings_;
            refusal_.reset();
        }
        needApply_ = false;
        const HelperStatus& status = std::get<Response::Status>(response.kind).value;
        if (!shown_ || *shown_ != status) {
            say_(statusLine(status), false);
            shown_ = status;
        }
        supplies_ = readPowerSupplies(env_);
        auto reading = watchReading(status, supplies_);
        // With no reading from status and supplies, the session cannot advance, so the round ends
        // here.
        if (!reading) {
            break;
        }
        SessionState next = advance(session_, *reading, env_.now());
        // If the session also advances on the second pass, needApply_ stays set and the next round
        // applies it.
        if (next == session_) {
            break;
        }
        say_("Session now " + describeSession(next) + ".", false);
        session_ = next;
        needApply_ = true;
    }
    return Round::answered;
}

ExchangeResult Watcher::handBack() {
    // One restoreNormal request goes straight through; no state here is updated.
    return exchanger_(Request::restoreNormal());
}

}  // namespace orvano
