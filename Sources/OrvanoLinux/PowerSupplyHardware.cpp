#include "OrvanoLinux/PowerSupplyHardware.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/SelfTest.hpp"
#include "OrvanoCore/Text.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"

namespace orvano {

namespace A = ChargeAttributes;

namespace {

std::string_view afterLast(std::string_view text, char separator) {
    auto at = text.rfind(separator);
    return at == std::string_view::npos ? text : text.substr(at + 1);
}

// The colour channels of a multicolour light that show each state.
bool showsColour(std::string_view channel, LEDState state) {
    if (state == LEDState::green) {
        return channel == "green";
    }
    return channel == "amber" || channel == "orange" || channel == "yellow" || channel == "red";
}

std::string attributeOf(const SupplyFolder& battery, std::string_view name) {
    return battery.path() + "/" + std::string(name);
}

}  // namespace

bool PowerSupplyHardware::offersControl(Env& env, const std::string& root) {
    return probeChargeControl(env, root).available();
}

PowerSupplyHardware::PowerSupplyHardware(Env& env, std::unique_ptr<PowerProfiles> profiles,
                                         Paths paths)
    : env_(env),
      profiles_(std::move(profiles)),
      paths_(std::move(paths)),
      source_(std::make_unique<PowerSupplySource>(env, paths_.root, paths_.lidRoot)),
      reader_(env, *source_) {
    // 1. A record left by an unclean stop: hand those settings back first.
    handBackRecorded();
    // 2. What each battery offers, and the light.
    control_ = probeChargeControl(env_, paths_.root);
    led_ = findChargingLed(paths_.ledRoot);
    if (!led_ && ledTriggerBefore_) {
        ledTriggerBefore_.reset();  // a recorded light that is gone: nothing to give back
        updateRecord();
    }
    logControl();
}

PowerSupplyHardware::PowerSupplyHardware(Env& env, std::unique_ptr<PowerProfiles> profiles)
    : PowerSupplyHardware(env, std::move(profiles), Paths{}) {}

PowerSupplyHardware::~PowerSupplyHardware() = default;

void PowerSupplyHardware::logControl() {
    env_.log(std::string("Orvano helper: control available: ") +
             (control_.available() ? "yes" : "no") + " (" + control_.describe() + ")");
}

void PowerSupplyHardware::recheckControls() {
    auto probed = probeChargeControl(env_, paths_.root);
    if (probed.describe() != control_.describe()) {
        // A driver loaded late, a battery plugged into its bay, a dock: the
        // batteries written are again the ones read.
        control_ = std::move(probed);
        lastWritten_.reset();
        refusedThresholds_.clear();
        logControl();
    }
    handBackStray();
}

// What nothing else would hand back: a recorded battery that has appeared
// gets its own settings back before anything holds it; a charge_behaviour
// written that this control no longer drives (a battery without control
// appeared, a read failed on resume) goes back to auto. Tried on each recheck
// and each apply until it takes.
void PowerSupplyHardware::handBackStray() {
    handBackThresholds(true);
    auto driven = [&](const std::string& path) {
        return control_.available() &&
               std::any_of(control_.batteries.begin(), control_.batteries.end(), [&](auto& b) {
                   return b.method == ChargeMethod::behaviour &&
                          attributeOf(b.battery, A::behaviour) == path;
               });
    };
    if (!std::all_of(behaviourWritten_.begin(), behaviourWritten_.end(), driven)) {
        handBackBehaviours();
    }
}

std::optional<std::string> PowerSupplyHardware::limitation() const {
    if (!control_.available()) {
        return std::nullopt;
    }
    std::string text;
    if (!control_.runsOnBattery()) {
        text =
            "This laptop can stop charging but can't run on battery while plugged in, so "
            "discharging to the limit isn't possible.";
    }
    if (!refusedThresholds_.empty()) {
        text += std::string(text.empty() ? "" : " ") +
                "This battery's driver accepts only some charge thresholds, so Orvano can't stop "
                "charging at every level.";
    }
    if (text.empty()) {
        return std::nullopt;
    }
    return text;
}

// ---- Attributes -----------------------------------------------------------

std::optional<std::string> PowerSupplyHardware::current(const std::string& path, bool bracketed) {
    auto text = env_.readFile(path);
    if (!text) {
        return std::nullopt;
    }
    if (bracketed) {
        auto choice = BracketedChoice::parse(*text);
        return choice ? choice->current : std::nullopt;
    }
    return std::string(trimmed(*text));
}

bool PowerSupplyHardware::ensure(const std::string& path, std::string_view value, bool bracketed,
                                 bool holding) {
    // Read every time: the driver may have reset the value behind our back.
    if (current(path, bracketed) == value) {
        return true;
    }
    const bool remembers = holding && !bracketed;
    if (remembers && refused(path, value)) {
        return false;
    }
    bool refusedByDriver = false;
    for (int attempt = 1; attempt <= writeTries; ++attempt) {
        // A value the driver rejects comes back as an errno (EINVAL): a failed try.
        auto written = env_.writeFile(path, value);
        if (written) {
            auto readBack = current(path, bracketed);
            if (readBack == value) {
                return true;
            }
            if (remembers && readBack) {
                // Taken, but kept as another value (dell-laptop moves a
                // threshold into its range instead of refusing it): every
                // try would move it again, each a firmware write.
                env_.log("Orvano helper: " + path + " reads " + *readBack + " after writing " +
                         std::string(value) + "; not writing that value again");
                refusedThresholds_.insert(path + "=" + std::string(value));
                return false;
            }
        } else {
            env_.log("Orvano helper: " + written.error().description);
            refusedByDriver = refusedByDriver || written.error().code == EINVAL;
        }
        env_.log("Orvano helper: write to " + path + " failed (try " + std::to_string(attempt) +
                 " of 3)");
        env_.sleepFor(retryPause);
    }
    if (refusedByDriver && remembers) {
        refusedThresholds_.insert(path + "=" + std::string(value));
    }
    return false;
}

bool PowerSupplyHardware::refused(const std::string& path, std::string_view value) const {
    return refusedThresholds_.contains(path + "=" + std::string(value));
}

bool PowerSupplyHardware::ensureBehaviour(const BatteryControl& battery, std::string_view value) {
    auto path = attributeOf(battery.battery, A::behaviour);
    if (value != A::behaviourAuto) {
        behaviourWritten_.insert(path);  // before the write: it may take and read back wrong
    }
    return ensure(path, value, true);
}

// ---- Thresholds -----------------------------------------------------------

std::optional<PowerSupplyHardware::Thresholds> PowerSupplyHardware::readThresholds(
    const SupplyFolder& battery, bool start, bool type) {
    Thresholds result;
    auto end = battery.number(A::endThreshold);
    if (!end) {
        return std::nullopt;
    }
    result.end = *end;
    if (start) {
        result.start = battery.number(A::startThreshold);
        if (!result.start) {
            return std::nullopt;
        }
    }
    if (type) {
        result.type = current(attributeOf(battery, A::types), true);
        if (!result.type) {
            return std::nullopt;
        }
    }
    return result;
}

// Drivers refuse a start at or above the end (EINVAL), and dell-laptop moves
// a start less than 5 below the end (or an end less than 5 above the start),
// so the order keeps the pair valid at every step: the new start first when
// it fits below the old end, else the new end first when the old start fits
// below it, else the new start first when it is at least below the old end.
// The charge type goes before the thresholds when selecting the threshold
// mode, after them when handing back.
bool PowerSupplyHardware::writeThresholds(const SupplyFolder& battery, const Thresholds& from,
                                          const Thresholds& to, bool holding) {
    auto writeType = [&] {
        return !to.type || ensure(attributeOf(battery, A::types), *to.type, true);
    };
    auto writeEnd = [&] {
        return ensure(attributeOf(battery, A::endThreshold), std::to_string(to.end), false,
                      holding);
    };
    auto writeStart = [&] {
        return !to.start || ensure(attributeOf(battery, A::startThreshold),
                                   std::to_string(*to.start), false, holding);
    };
    if (holding && !writeType()) {
        return false;
    }
    bool startFirst = false;
    if (to.start) {
        bool startFits = *to.start + thresholdGap <= from.end;
        bool endFits = from.start.value_or(0) + thresholdGap <= to.end;
        startFirst = startFits || (!endFits && *to.start < from.end);
    }
    bool ok = startFirst ? writeStart() && writeEnd() : writeEnd() && writeStart();
    if (!ok) {
        return false;
    }
    return holding || writeType();
}

bool PowerSupplyHardware::holdThresholds(const BatteryControl& battery, bool inhibit) {
    const auto name = battery.battery.name();
    auto now = readThresholds(battery.battery, battery.startThreshold, battery.selectsCustomType);
    if (!now) {
        return false;
    }
    auto held = held_.find(name);
    if (held != held_.end() && held->second.written && *now != *held->second.written) {
        // Another program (the user, TLP, the desktop) chose new thresholds
        // while we held: theirs is the normal to hand back, and not fought.
        held->second.found = *now;
        held->second.written = *now;
        std::string values = std::to_string(now->end);
        if (now->start) {
            values = std::to_string(*now->start) + "-" + values;
        }
        env_.log("Orvano helper: " + name +
                 "'s charge thresholds were changed by another program; " + values +
                 " is now normal");
        if (!saveRecord()) {
            return false;
        }
    }

    Thresholds wanted;
    if (inhibit) {
        // Stopping the charge: the end threshold at the present charge, so
        // the firmware stops now. Already at or below it: charging is stopped.
        auto percent = PowerSupplySource::batteryPercent(battery.battery);
        if (!percent) {
            return false;
        }
        bool typeSet = !battery.selectsCustomType || now->type == A::typeThresholds;
        if (typeSet && now->end <= *percent) {
            return true;
        }
        wanted = *now;
        wanted.end = std::clamp<std::int64_t>(*percent, 1, 100);
        if (wanted.start && *wanted.start > wanted.end - thresholdGap) {
            // Kept where it is already far enough below; else the gap the
            // strictest driver (dell-laptop) keeps without moving a value.
            wanted.start = std::max<std::int64_t>(0, wanted.end - thresholdGap);
        }
        if (battery.selectsCustomType) {
            wanted.type = std::string(A::typeThresholds);
        }
    } else {
        // Allowing it: the settings found; never changed, they are the user's.
        if (held == held_.end()) {
            return true;
        }
        wanted = held->second.found;
    }
    if (*now == wanted) {
        return true;
    }
    auto refusedBefore = [&](std::string_view attribute, std::int64_t value) {
        return refused(attributeOf(battery.battery, attribute), std::to_string(value));
    };
    if (inhibit && ((wanted.end != now->end && refusedBefore(A::endThreshold, wanted.end)) ||
                    (wanted.start && wanted.start != now->start &&
                     refusedBefore(A::startThreshold, *wanted.start)))) {
        return false;  // a hold the driver won't take: no record, no charge type, no write
    }
    if (held == held_.end()) {
        // Recorded before the first change, so a crash cannot lose them.
        held = held_.emplace(name, Held{*now, std::nullopt}).first;
        if (!saveRecord()) {
            held_.erase(held);
            return false;
        }
    }
    bool ok = writeThresholds(battery.battery, *now, wanted, inhibit);
    held->second.recorded = false;  // held by us now; its found values stay
    held->second.written =
        readThresholds(battery.battery, battery.startThreshold, battery.selectsCustomType);
    return ok;
}

bool PowerSupplyHardware::saveRecord() {
    HandBackState state{{}, ledTriggerBefore_, profileBefore_};
    for (const auto& [name, held] : held_) {
        state.batteries.push_back(
            FoundSettings{name, held.found.end, held.found.start, held.found.type});
    }
    auto folder = paths_.statePath.substr(0, paths_.statePath.rfind('/'));
    Status saved = env_.makeDirectories(folder, FolderAccess::ownerOnly);
    if (saved) {
        saved = env_.replaceFile(paths_.statePath, HandBackRecord::encodeState(state));
    }
    if (!saved) {
        env_.log("Orvano helper: couldn't record the charge settings found in " + paths_.statePath +
                 ": " + std::strerror(saved.error().code) + "; leaving them as they are");
        return false;
    }
    return true;
}

void PowerSupplyHardware::updateRecord() {
    if (held_.empty() && !ledTriggerBefore_ && !profileBefore_) {
        env_.removeFile(paths_.statePath);
    } else {
        saveRecord();  // a failure leaves more in it, never less
    }
}

void PowerSupplyHardware::handBackRecorded() {
    auto text = env_.readFile(paths_.statePath);
    if (!text) {
        return;
    }
    auto found = HandBackRecord::decodeState(*text);
    if (!found) {
        env_.log("Orvano helper: ignoring an unreadable record of charge settings at " +
                 paths_.statePath);
        env_.removeFile(paths_.statePath);
        return;
    }
    // The light's trigger goes back with the next hand-back (restoreNormal).
    ledTriggerBefore_ = found->lightTrigger;
    profileBefore_ = found->profile;
    profileRecorded_ = found->profile.has_value();
    for (const auto& settings : found->batteries) {
        held_[settings.battery] =
            Held{{settings.end, settings.start, settings.type}, std::nullopt, true};
    }
    env_.log("Orvano helper: handing back the charge settings recorded before an unclean stop");
    handBackThresholds(true);
    for (const auto& [name, held] : held_) {
        env_.log("Orvano helper: " + name +
                 " is not there yet; its recorded charge settings are handed back when it appears");
    }
}

bool PowerSupplyHardware::handBackThresholds(bool onlyRecorded) {
    if (held_.empty()) {
        return true;
    }
    bool ok = true;
    bool handedBack = false;
    for (auto entry = held_.begin(); entry != held_.end();) {
        const auto& [name, held] = *entry;
        SupplyFolder battery(env_, paths_.root + "/" + name);
        if ((onlyRecorded && !held.recorded) || !battery.number(A::endThreshold)) {
            // Not asked for, or the battery is not there (its driver not
            // loaded yet, its bay empty): kept, with its record, for later.
            ++entry;
            continue;
        }
        auto now =
            readThresholds(battery, held.found.start.has_value(), held.found.type.has_value());
        if (now && writeThresholds(battery, *now, held.found, false)) {
            entry = held_.erase(entry);
            handedBack = true;
        } else {
            ok = false;
            ++entry;
        }
    }
    if (handedBack) {
        updateRecord();
    }
    return ok;
}

bool PowerSupplyHardware::handBackBehaviours() {
    // A fresh look, not the control probed last: that may be missing a
    // battery (a read failed) or be unavailable as a whole (a battery without
    // control appeared) while a battery still discharges or holds.
    std::set<std::string> paths = behaviourWritten_;
    if (auto supplies = scanPowerSupplies(env_, paths_.root)) {
        for (const auto& battery : supplies->batteries) {
            auto text = battery.text(A::behaviour);
            auto choice = text ? BracketedChoice::parse(*text) : std::nullopt;
            if (choice && choice->offers(A::behaviourAuto) && choice->current != A::behaviourAuto) {
                paths.insert(attributeOf(battery, A::behaviour));
            }
        }
    }
    bool ok = true;
    for (const auto& path : paths) {
        if (!env_.fileExists(path) || ensure(path, A::behaviourAuto, true)) {
            behaviourWritten_.erase(path);  // back at auto, or gone with its battery
        } else {
            ok = false;
        }
    }
    return ok;
}

// ---- The interface ----------------------------------------------------------

bool PowerSupplyHardware::setCharging(bool inhibit, bool adapterOff) {
    std::string_view behaviour = adapterOff ? A::behaviourDischarge
                                 : inhibit  ? A::behaviourInhibit
                                            : A::behaviourAuto;
    for (const auto& battery : control_.batteries) {
        bool ok = battery.method == ChargeMethod::behaviour ? ensureBehaviour(battery, behaviour)
                                                            : holdThresholds(battery, inhibit);
        if (!ok) {
            return false;
        }
    }
    return true;
}

void PowerSupplyHardware::setIdleSleepPrevented(bool on) {
    idleSleep_.set(env_, idleSleepReason, on);
}

// A light named by the kernel's convention "device:colour:function" whose
// function is "charging" (e.g. "chromeos:multicolor:charging"), with the
// trigger and brightness files a light must have to be driven.
std::optional<std::string> findChargingLight(Env& env, const std::string& ledRoot) {
    auto names = env.listDirectory(ledRoot);
    if (!names) {
        return std::nullopt;
    }
    for (const auto& name : *names) {
        if (name.find(':') == std::string::npos || afterLast(name, ':') != "charging") {
            continue;
        }
        auto folder = ledRoot + "/" + name;
        if (env.readFile(folder + "/trigger") && env.readFile(folder + "/brightness") &&
            env.readFile(folder + "/max_brightness")) {
            return folder;
        }
    }
    return std::nullopt;
}

std::optional<std::string> PowerSupplyHardware::findChargingLed(const std::string& ledRoot) {
    return findChargingLight(env_, ledRoot);
}

std::optional<std::string> PowerSupplyHardware::ledTrigger() {
    if (!led_) {
        return std::nullopt;
    }
    auto text = env_.readFile(*led_ + "/trigger");
    auto parsed = text ? BracketedChoice::parse(*text) : std::nullopt;
    return parsed ? parsed->current : std::nullopt;
}

// Green or orange takes the light from its trigger and lights it steadily in
// that colour where it has one (a single-colour light just lights); system
// gives it back the trigger it had before. Plain writes, no read-back: the
// light is cosmetic.
bool PowerSupplyHardware::setLight(LEDState state) {
    if (!led_) {
        return false;
    }
    if (state == LEDState::system) {
        if (!ledTriggerBefore_) {
            return true;
        }
        if (!env_.writeFile(*led_ + "/trigger", *ledTriggerBefore_)) {
            return false;
        }
        ledTriggerBefore_.reset();
        updateRecord();
        return true;
    }
    if (!ledTriggerBefore_) {
        // Recorded before the light is taken: a helper started after a crash
        // would otherwise find only "none" to give back.
        ledTriggerBefore_ = ledTrigger();
        if (!ledTriggerBefore_ || !saveRecord()) {
            ledTriggerBefore_.reset();
            return false;
        }
    }
    auto maximum = env_.readFile(*led_ + "/max_brightness");
    if (!maximum || !env_.writeFile(*led_ + "/trigger", "none")) {
        return false;
    }
    if (auto channels = env_.readFile(*led_ + "/multi_index")) {
        std::string intensities;
        for (auto channel : words(*channels)) {
            intensities += intensities.empty() ? "" : " ";
            intensities += showsColour(channel, state) ? std::string(trimmed(*maximum)) : "0";
        }
        if (!env_.writeFile(*led_ + "/multi_intensity", intensities)) {
            return false;
        }
    }
    return env_.writeFile(*led_ + "/brightness", trimmed(*maximum)).ok();
}

bool PowerSupplyHardware::apply(const ControlOutput& output) {
    if (!control_.available() || (output.adapterOff && !control_.runsOnBattery())) {
        return false;
    }
    handBackStray();
    if (!setCharging(output.inhibitCharging, output.adapterOff)) {
        lastWritten_.reset();
        return false;
    }
    bool lightUnchanged = lastWritten_ && lastWritten_->led == output.led;
    if (led_ && !lightUnchanged) {
        setLight(output.led);  // cosmetic: a failure is ignored
    }
    setIdleSleepPrevented(output.preventIdleSleep);
    lastWritten_ = output;
    return true;
}

bool PowerSupplyHardware::restoreNormal() {
    setIdleSleepPrevented(false);
    setLight(LEDState::system);
    // A profile switched by a helper that crashed: nobody else would switch
    // it back. Without power-profiles-daemon (not started yet) it waits for
    // the next hand-back.
    if (profileRecorded_ && setLowPowerBatteryProfile(false)) {
        profileRecorded_ = false;
    }
    // Thresholds first, then charge_behaviour: both may be held even where
    // control has gone since.
    bool ok = handBackThresholds(false);
    ok = handBackBehaviours() && ok;
    if (ok) {
        lastWritten_ = ControlOutput::normal;
        return true;
    }
    env_.log("Orvano helper: restoring normal charging failed, will retry");
    lastWritten_.reset();
    return false;
}

BatteryInfo PowerSupplyHardware::batteryInfo() {
    return reader_.read();
}

bool PowerSupplyHardware::lidClosed() {
    return reader_.lidClosed();
}

// The batteries' controls as the self test drives them.
class PowerSupplySelfTestRig final : public SelfTestRig {
  public:
    explicit PowerSupplySelfTestRig(PowerSupplyHardware& hardware) : hw_(hardware) {}

    bool reachable() override { return hw_.control_.available(); }
    BatteryInfo readBattery() override { return hw_.reader_.read(); }
    bool stopCharging() override { return hw_.setCharging(true, false); }
    void allowCharging() override { hw_.setCharging(false, false); }
    bool offersRunOnBattery() override { return hw_.control_.runsOnBattery(); }
    bool runOnBattery() override { return hw_.setCharging(false, true); }
    void runOnAdapter() override { hw_.setCharging(false, false); }
    // Green, read back, then the light's trigger back.
    bool checkLight() override {
        bool works = false;
        if (!hw_.led_) {
            return works;
        }
        if (hw_.setLight(LEDState::green)) {
            auto brightness = hw_.env_.readFile(*hw_.led_ + "/brightness");
            auto maximum = hw_.env_.readFile(*hw_.led_ + "/max_brightness");
            works = hw_.ledTrigger() == "none" && brightness && maximum &&
                    trimmed(*brightness) == trimmed(*maximum);
        }
        hw_.setLight(LEDState::system);
        return works;
    }
    void restoreNormal() override { hw_.restoreNormal(); }

  private:
    PowerSupplyHardware& hw_;
};

SelfTestResult PowerSupplyHardware::selfTest() {
    PowerSupplySelfTestRig rig(*this);
    auto result = runSelfTest(rig, env_);
    if (!refusedThresholds_.empty() && result.notes.size() > 1) {
        result.notes.push_back(
            "This battery's driver accepts only some charge thresholds, so Orvano can't stop "
            "charging at every level.");
    }
    return result;
}

std::optional<bool> PowerSupplyHardware::lowPowerBatteryProfile() {
    auto profile = profiles_ ? profiles_->activeProfile() : std::nullopt;
    if (!profile) {
        return std::nullopt;
    }
    return *profile == PowerProfileNames::powerSaver;
}

bool PowerSupplyHardware::setLowPowerBatteryProfile(bool on) {
    auto profile = profiles_ ? profiles_->activeProfile() : std::nullopt;
    if (!profile) {
        return false;  // no daemon: no low-power mode to switch
    }
    std::string wanted;
    if (on) {
        profileRecorded_ = false;  // the controller has the low-power mode now
        if (*profile == PowerProfileNames::powerSaver) {
            return true;
        }
        wanted = std::string(PowerProfileNames::powerSaver);
    } else {
        if (*profile != PowerProfileNames::powerSaver) {
            if (profileBefore_) {
                profileBefore_.reset();  // already off, by the user's hand or ours
                updateRecord();
            }
            return true;
        }
        wanted = profileBefore_.value_or(std::string(PowerProfileNames::balanced));
    }
    if (!profiles_->setActiveProfile(wanted) || profiles_->activeProfile() != wanted) {
        return false;
    }
    if (on) {
        profileBefore_ = *profile;
        saveRecord();  // so a helper started after a crash switches it back
    } else {
        profileBefore_.reset();
        updateRecord();
    }
    return true;
}

}  // namespace orvano
