#pragma once

// The application's part towards the helper, as rounds a driver calls:
// apply the stored settings, renew the heartbeat, advance the top-up or
// calibration session from the battery's state and re-apply when it moves on,
// follow settings saved by another process, and act on the schedule rules due
// since the previous look. `orvanoctl watch` drives it from a sleeping loop
// for one user; the agent drives it from its event loop for the machine.
//
// The driver decides when: a heartbeat round every interval, followSettings()
// when settings.json may have changed, followSchedules() as time passes or
// schedules.json changed, reapply() when the helper came back. Nothing here
// sleeps or waits beyond one exchange.
//
// settings.json's modification time marks the last time settings were chosen:
// by hand, or by rules acted on (saved even when they change nothing). Rules
// that fell due after it and before a start (the machine was off, or no
// driver ran) are acted on at the start.

#include <functional>
#include <optional>
#include <string>

#include "OrvanoApp/HelperClient.hpp"
#include "OrvanoApp/SettingsFiles.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Schedule.hpp"
#include "OrvanoCore/Session.hpp"
#include "OrvanoLinux/PowerSupplySnapshot.hpp"

namespace orvano {

class Watcher {
  public:
    // One request to the helper and its reply (the socket exchange; a fake in
    // tests).
    using Exchanger = std::function<ExchangeResult(const Request&)>;
    // A line for the user or the log: `problem` is true for failures.
    using Say = std::function<void(const std::string& line, bool problem)>;

    struct Place {
        // The folder of settings.json and schedules.json; absent: nothing is
        // kept and no schedule is followed.
        std::optional<std::string> folder;
        // The calendar rules are read in, asked at each look at the rules so
        // that a change of the system's time zone counts from the next look.
        std::function<Calendar()> calendar = [] { return Calendar::utc(); };
    };

    // How far back a start catches up on rules that fell due, seconds.
    static constexpr double scheduleCatchUpSeconds = 7 * 24 * 3600.0;

    // How one round went.
    enum class Round {
        answered,     // the helper answered (the status is in lastStatus())
        refused,      // the helper answered with an error response
        unreachable,  // no helper, or it did not answer
    };

    Watcher(Env& env, Exchanger exchanger, Place place, Say say);

    // The starting point: `given` (settings flags over the saved settings)
    // saved and used, else the saved settings, else the defaults; `session`
    // is the session to start with. Without `given`, the rules that fell due
    // since the files were last changed (at most scheduleCatchUpSeconds back)
    // are acted on. Returns the settings in use.
    const ChargeSettings& start(const std::optional<ChargeSettings>& given, SessionState session);

    // Picks up settings saved since (a change of the file only); a change
    // makes the next round apply. A damaged file is set aside and replaced
    // by the settings in use.
    void followSettings();
    // The administrator's policy: its values beneath the stored settings,
    // its locked keys over them. A change makes the next round apply.
    void setPolicy(const Policy& policy);
    const Policy& policy() const { return policy_; }
    // What to keep when the settings file turns out damaged before anything
    // was applied (the agent's record from its previous run).
    void keepOnDamage(const ChargeSettings& settings) { keepOnDamage_ = settings; }
    // Acts on the rules that fell due since the previous look; when several
    // did, the one that fell due last has the last word.
    void followSchedules();
    // The helper restarted (or may have): it keeps nothing, so apply again.
    void reapply() { needApply_ = true; }

    // One round: the heartbeat, or the apply when one is owed, then at most
    // one re-apply when the session moved on or the helper turns out to have
    // dropped the settings (another client handed charging back). `failure` receives the reason of
    // an unreachable round.
    Round round(ClientFailure* failure = nullptr);

    // Hands charging back (restoreNormal).
    ExchangeResult handBack();

    const ChargeSettings& settings() const { return settings_; }
    const SessionState& session() const { return session_; }
    bool applyOwed() const { return needApply_; }
    const std::optional<HelperStatus>& lastStatus() const { return shown_; }
    const PowerSupplySnapshot& lastSupplies() const { return supplies_; }
    // The settings the helper last accepted in an apply, and the helper's
    // sentence when it last refused one (cleared by the next accepted apply).
    // Both as the helper holds them (clamped to their ranges).
    const std::optional<ChargeSettings>& applied() const { return applied_; }
    // When the helper last accepted an apply, even of the same settings.
    const std::optional<Date>& appliedAt() const { return appliedAt_; }
    const std::optional<std::string>& refusal() const { return refusal_; }
    // Whether the saved settings were used at start (no flags given).
    bool startedFromSaved() const { return startedFromSaved_; }

  private:
    void fileProblem(const std::string& problem);
    // Takes `next` (stored settings under the policy) as the settings in
    // use: clamped once, with a line per value out of range and one per
    // change after `prefix`.
    void adopt(const ChargeSettings& next, std::string_view prefix);
    // A damaged settings file was set aside: write the settings in use in
    // its place, so the next start keeps them too.
    void replaceDamaged(const SetAside& aside);
    // Where a start's look at the rules begins: the later modification time
    // of settings.json and schedules.json, within scheduleCatchUpSeconds of
    // now; now when neither has one.
    Date lastChosen();
    // Whether a heartbeat's reply shows a helper that dropped the settings
    // it accepted.
    bool droppedSettings(const HelperStatus& status) const;

    Env& env_;
    Exchanger exchanger_;
    Place place_;
    Say say_;
    std::optional<SettingsFiles> files_;
    ChargeSettings settings_;
    // What settings.json held when last read or written: only a change of
    // the file counts as new settings (a save that failed must not bring the
    // older file back).
    std::optional<StoredSettings> known_;
    Policy policy_;
    std::optional<ChargeSettings> keepOnDamage_;
    SessionState session_;
    Date lastScheduleCheck_;
    bool needApply_ = true;
    bool startedFromSaved_ = false;
    // Before start(), a policy's values are no change to tell of.
    bool started_ = false;
    std::optional<HelperStatus> shown_;
    PowerSupplySnapshot supplies_;
    std::string lastFileProblem_;
    std::optional<ChargeSettings> applied_;
    std::optional<Date> appliedAt_;
    // The helper answered our apply with `normal` and has said nothing else
    // since: it holds the settings but has no charge reading.
    bool normalWhileHeld_ = false;
    std::optional<std::string> refusal_;
};

}  // namespace orvano
