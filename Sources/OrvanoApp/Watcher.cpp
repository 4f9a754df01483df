#include "OrvanoApp/Watcher.hpp"

#include <algorithm>

#include "OrvanoApp/StatusText.hpp"

namespace orvano {

Watcher::Watcher(Env& env, Exchanger exchanger, Place place, Say say)
    : env_(env),
      exchanger_(std::move(exchanger)),
      place_(std::move(place)),
      say_(std::move(say)),
      lastScheduleCheck_(env.now()) {
    if (place_.folder) {
        files_.emplace(env_, *place_.folder);
    }
}

void Watcher::fileProblem(const std::string& problem) {
    // A problem with the files is told once, not every round.
    if (problem != lastFileProblem_) {
        say_(problem, true);
        lastFileProblem_ = problem;
    }
}

const ChargeSettings& Watcher::start(const std::optional<ChargeSettings>& given,
                                     SessionState session) {
    settings_ = given.value_or(effectiveSettings(policy_, std::nullopt)).clamped();
    session_ = session;
    lastScheduleCheck_ = env_.now();
    needApply_ = true;
    started_ = true;
    if (!files_) {
        return settings_;
    }
    if (given) {
        if (auto error = files_->saveSettings(settings_)) {
            fileProblem(error->description);
        }
    }
    std::optional<SetAside> aside;
    auto saved = files_->loadStored(given ? nullptr : &aside);
    if (aside) {
        if (keepOnDamage_) {
            settings_ = keepOnDamage_->clamped();
        }
        replaceDamaged(*aside);
    } else if (!saved) {
        fileProblem(saved.error().description + (given ? "" : " Using the default settings."));
    } else {
        known_ = *saved;
        if (known_ && !given) {
            adopt(effectiveSettings(policy_, known_), "");
            startedFromSaved_ = true;
        }
    }
    if (!given) {
        // Settings given now are chosen after every rule's time.
        lastScheduleCheck_ = lastChosen();
        followSchedules();
    }
    return settings_;
}

void Watcher::adopt(const ChargeSettings& next, std::string_view prefix) {
    const ChargeSettings clamped = next.clamped();
    for (const auto& problem : outOfRange(next)) {
        say_("Stored " + problem, true);
    }
    if (started_ && !prefix.empty()) {
        for (const auto& change : describeChanges(settings_, clamped)) {
            say_(std::string(prefix) + change, false);
        }
    }
    settings_ = clamped;
}

void Watcher::replaceDamaged(const SetAside& aside) {
    // What was in use stays in use: the defaults would quietly undo the
    // user's choice. Stored as the keys that differ from the policy's.
    StoredSettings kept =
        storeChange(std::nullopt, effectiveSettings(policy_, std::nullopt), settings_);
    auto error = files_->saveStored(kept);
    if (!error) {
        known_ = kept;
    }
    say_(aside.sentence() + (error ? " Keeping the settings in use; " + error->description
                                   : " Keeping the settings in use and storing them anew."),
         true);
}

void Watcher::setPolicy(const Policy& policy) {
    if (policy == policy_) {
        return;
    }
    policy_ = policy;
    const ChargeSettings before = settings_;
    adopt(effectiveSettings(policy_, known_), "Administrator's policy: ");
    if (settings_ != before) {
        needApply_ = true;
    }
}

Date Watcher::lastChosen() {
    const Date now = env_.now();
    std::optional<Date> latest;
    for (const auto& path : {files_->settingsPath(), files_->schedulesPath()}) {
        if (auto modified = env_.modificationTime(path);
            modified && (!latest || modified->secondsSince1970 > latest->secondsSince1970)) {
            latest = *modified;
        }
    }
    if (!latest) {
        return now;
    }
    return Date{std::clamp(latest->secondsSince1970, now.secondsSince1970 - scheduleCatchUpSeconds,
                           now.secondsSince1970)};
}

void Watcher::followSettings() {
    if (!files_) {
        return;
    }
    std::optional<SetAside> aside;
    auto saved = files_->loadStored(&aside);
    if (aside) {
        replaceDamaged(*aside);
    } else if (!saved) {
        fileProblem(saved.error().description);
    } else if (*saved && *saved != known_) {
        known_ = *saved;
        adopt(effectiveSettings(policy_, known_), "Settings changed: ");
        needApply_ = true;
    }
}

void Watcher::followSchedules() {
    if (!files_) {
        return;
    }
    Date now = env_.now();
    std::optional<SetAside> aside;
    auto rules = files_->loadSchedules(&aside);
    if (aside) {
        say_(aside->sentence() + " No schedule rules until new ones are added.", true);
    }
    if (!rules) {
        fileProblem(rules.error().description);
    } else if (auto due =
                   dueRulesByLatestFiring(*rules, lastScheduleCheck_, now, place_.calendar());
               !due.empty()) {
        auto outcome = applyScheduleRules(due, settings_, session_, now);
        for (const auto& change : outcome.changes) {
            say_(change, false);
        }
        // Saved even when unchanged: the file's time tells the next start
        // that these rules were acted on. A locked key stays the policy's.
        for (const auto& key : lockedChanges(policy_, settings_, outcome.settings)) {
            say_("Schedule: " + key + " is managed by the administrator's policy; it stays " +
                     describeSettingValue(key, settings_) + ".",
                 false);
        }
        StoredSettings stored =
            keepLockedKeys(policy_, known_, storeChange(known_, settings_, outcome.settings));
        settings_ = effectiveSettings(policy_, stored).clamped();
        if (auto error = files_->saveStored(stored)) {
            fileProblem(error->description);
        } else {
            known_ = stored;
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
        Request request = needApply_ ? Request::apply(settings_, session_) : Request::heartbeat();
        auto result = exchanger_(request);
        if (auto* unreachable = std::get_if<ClientFailure>(&result)) {
            if (failure != nullptr) {
                *failure = *unreachable;
            }
            // A helper that restarted keeps nothing: apply again once it
            // answers.
            needApply_ = true;
            shown_.reset();
            return Round::unreachable;
        }
        const Response& response = std::get<Exchange>(result).response;
        if (const auto* error = std::get_if<Response::Error>(&response.kind)) {
            say_("The helper refused " + std::string(kindName(request)) + ": " + error->message,
                 true);
            if (needApply_) {
                refusal_ = error->message;
            }
            return Round::refused;
        }
        const bool wasApply = needApply_;
        if (wasApply) {
            applied_ = settings_.clamped();
            appliedAt_ = env_.now();
            refusal_.reset();
        }
        needApply_ = false;
        const HelperStatus& status = std::get<Response::Status>(response.kind).value;
        supplies_ = readPowerSupplies(env_);
        if (!shown_ || *shown_ != status) {
            say_(statusLine(status, supplies_.batteryFound), false);
            shown_ = status;
        }
        if (!wasApply && applied_ && droppedSettings(status)) {
            say_("The helper no longer holds the settings; applying them again.", false);
            needApply_ = true;
            continue;
        }
        normalWhileHeld_ = status.status == ChargeStatus::normal && (wasApply || normalWhileHeld_);
        auto reading = watchReading(status, supplies_);
        if (!reading) {
            break;
        }
        SessionState next = advance(session_, *reading, env_.now());
        if (next == session_) {
            break;
        }
        say_("Session now " + describeSession(next) + ".", false);
        session_ = next;
        needApply_ = true;
    }
    return Round::answered;
}

bool Watcher::droppedSettings(const HelperStatus& status) const {
    // A helper holding settings reports `normal` only while plugged in and
    // without a charge reading; one holding none reports `normal` whenever
    // plugged in. So `normal` is a drop unless the helper already answered
    // our apply with it (then one re-apply finds that out, and no more
    // follow). On battery both report `onBattery`: a drop shows at the first
    // heartbeat after the adapter comes back.
    return status.status == ChargeStatus::normal && status.controlAvailable && !normalWhileHeld_;
}

ExchangeResult Watcher::handBack() {
    return exchanger_(Request::restoreNormal());
}

}  // namespace orvano
