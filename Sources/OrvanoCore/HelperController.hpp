#pragma once

// The helper's charge-control state and the one object that drives the
// hardware: it turns the application's requests into decisions, re-evaluates
// on every tick while the application keeps sending heartbeats, prepares the
// machine for sleep, and hands charging back to the system whenever control is
// not wanted or not certain.
//
// Single-threaded by contract: there is no lock. Every member must be called
// from one thread only (the daemon's main thread); callers on other threads
// must hand their work to it. Awake times (HeartbeatWatch::awakeNow) are passed
// in; the one clock the controller reads is the optional `awakeNow` after a
// self test.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/ChargeHardware.hpp"
#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/Heartbeat.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Protocol.hpp"
#include "OrvanoCore/Session.hpp"

namespace orvano {

class HelperController {
  public:
    // Consecutive ticks without the application bundle after which the helper
    // removes itself.
    static constexpr std::int64_t appMissingTicksBeforeUninstall = 3;
    // Minimum awake time between two self tests, seconds.
    static constexpr double selfTestCooldown = 60.0;
    // How long a heartbeat keeps control alive, seconds of awake time.
    static constexpr double heartbeatTimeout = 120.0;

    // The status message, and the self test's refusal, when the hardware has
    // no charging control (on Linux: no battery driver offering
    // charge_behaviour or charge thresholds).
    static constexpr std::string_view noControlMessage =
        "This laptop's battery driver offers no charging control.";
    static constexpr std::string_view noControlError =
        "Charging control isn't available on this laptop.";
    // The refusal of new settings once an uninstall was asked for, and the
    // status message meanwhile: a dry-run helper stays in that state until it
    // is started again, and a client must be able to see why.
    static constexpr std::string_view removingError = "Orvano's helper is being removed.";
    static constexpr std::string_view removingMessage =
        "Orvano's helper is being removed and takes no new settings; start it again to use it.";

    // `hardware` must not be null and `fileExists` must be callable. Nothing is
    // called on the hardware here. `awakeNow`, when given, is read once a self
    // test is over, so its cooldown counts from the end of a run that blocked
    // for a minute or more; empty, the request's own time stands.
    HelperController(std::shared_ptr<ChargeHardware> hardware, std::string appPath,
                     std::function<bool(const std::string&)> fileExists,
                     std::function<double()> awakeNow = {});

    HelperController(const HelperController&) = delete;
    HelperController& operator=(const HelperController&) = delete;

    // Hands charging back to the system; called once, right after construction.
    void start();
    // Answers one request; `awakeTime` is the awake time it arrived at.
    Response handle(const Request& request, double awakeTime);
    // The periodic step (timer, wake, power-source change). `now` is unused.
    void tick(double awakeTime, Date now);
    // Before the system sleeps: never leave the machine off the adapter, and
    // stop charging inside the sailing band.
    void willSleep();
    // Hands charging back; called when the helper stops.
    void shutdown();

    // Set by an uninstall request or a missing application; never cleared.
    bool shouldUninstall() const { return shouldUninstall_; }

    // Read-only views of the state.
    bool active() const { return active_; }
    const ChargeSettings& settings() const { return settings_; }
    const SessionState& session() const { return session_; }
    const ControlOutput& lastOutput() const { return lastOutput_; }
    ChargeStatus lastStatus() const { return lastStatus_; }
    bool restorePending() const { return restorePending_; }
    bool lowPowerByOrvano() const { return lowPowerByOrvano_; }
    bool lowPowerDecided() const { return lowPowerDecided_; }
    std::optional<double> lastSelfTest() const { return lastSelfTest_; }
    std::int64_t appMissingTicks() const { return appMissingTicks_; }
    const HeartbeatWatch& heartbeat() const { return heartbeat_; }

  private:
    BatteryReading takeReading();
    HelperStatus currentStatus();
    void evaluate();
    void deactivate();
    // restoreNormal(), remembering a failure for retry; the outputs believed in
    // force become normal whatever the result.
    void returnToNormal();
    // Applies `output` and records it, or returns to normal when that fails.
    void applyOrReturnToNormal(const ControlOutput& output);
    // The automatic low-power step, run at the end of every evaluation.
    void applyLowPower(const BatteryReading& reading);
    Response selfTest(double awakeTime);

    std::shared_ptr<ChargeHardware> hardware_;
    std::string appPath_;
    std::function<bool(const std::string&)> fileExists_;
    std::function<double()> awakeNow_;
    HeartbeatWatch heartbeat_{heartbeatTimeout};
    bool active_ = false;
    ChargeSettings settings_;  // stored clamped
    SessionState session_;
    ControlOutput lastOutput_ = ControlOutput::normal;
    ChargeStatus lastStatus_ = ChargeStatus::normal;
    bool restorePending_ = false;
    bool lowPowerByOrvano_ = false;
    bool lowPowerDecided_ = false;
    std::optional<double> lastSelfTest_;
    std::int64_t appMissingTicks_ = 0;
    bool shouldUninstall_ = false;
};

}  // namespace orvano
