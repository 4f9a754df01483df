#include "OrvanoLinux/PowerSupplyHardware.hpp"

#include <algorithm>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Text.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"

namespace orvano {

namespace {

std::vector<std::string_view> words(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    while (true) {
        start = text.find_first_not_of(" \t\n", start);
        if (start == std::string_view::npos) {
            return result;
        }
        auto end = text.find_first_of(" \t\n", start);
        result.push_back(text.substr(start, end - start));
        if (end == std::string_view::npos) {
            return result;
        }
        start = end;
    }
}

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

}  // namespace

bool ChargeBehaviours::offers(std::string_view value) const {
    return std::find(offered.begin(), offered.end(), value) != offered.end();
}

std::optional<ChargeBehaviours> ChargeBehaviours::parse(std::string_view text) {
    ChargeBehaviours result;
    for (auto word : words(text)) {
        if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
            word = word.substr(1, word.size() - 2);
            result.current = std::string(word);
        }
        result.offered.emplace_back(word);
    }
    if (result.offered.empty()) {
        return std::nullopt;
    }
    return result;
}

bool PowerSupplyHardware::offersControl(Env& env, const std::string& root) {
    auto battery = PowerSupplySource::systemBatteryFolder(env, root);
    if (!battery) {
        return false;
    }
    auto text = env.readFile(*battery + "/" + std::string(attribute));
    auto behaviours = text ? ChargeBehaviours::parse(*text) : std::nullopt;
    return behaviours && behaviours->offers(behaviourInhibit) &&
           behaviours->offers(behaviourDischarge) && behaviours->offers(behaviourAuto);
}

PowerSupplyHardware::PowerSupplyHardware(Env& env, std::unique_ptr<PowerProfiles> profiles,
                                         std::string root, std::string ledRoot, std::string lidRoot)
    : env_(env),
      profiles_(std::move(profiles)),
      source_(std::make_unique<PowerSupplySource>(env, root, std::move(lidRoot))),
      reader_(env, *source_) {
    auto battery = PowerSupplySource::systemBatteryFolder(env_, root);
    if (battery && env_.readFile(*battery + "/" + std::string(attribute))) {
        attributePath_ = *battery + "/" + std::string(attribute);
    }
    controlAvailable_ = offersControl(env_, root);
    led_ = findChargingLed(ledRoot);
    env_.log(std::string("Orvano helper: control available: ") +
             (controlAvailable_ ? "yes" : "no") + " (" +
             (battery ? std::string(afterLast(*battery, '/')) : std::string("none")) + ")");
}

PowerSupplyHardware::~PowerSupplyHardware() = default;

std::optional<ChargeBehaviours> PowerSupplyHardware::readBehaviours() {
    if (!attributePath_) {
        return std::nullopt;
    }
    auto text = env_.readFile(*attributePath_);
    return text ? ChargeBehaviours::parse(*text) : std::nullopt;
}

bool PowerSupplyHardware::ensure(std::string_view value) {
    if (!attributePath_) {
        return false;
    }
    // Read every time: the driver may have reset the value behind our back.
    auto now = readBehaviours();
    if (now && now->current == value) {
        return true;
    }
    for (int attempt = 1; attempt <= writeTries; ++attempt) {
        // A value the driver rejects comes back as an errno (EINVAL): a failed try.
        if (env_.writeFile(*attributePath_, value) == 0) {
            auto after = readBehaviours();
            if (after && after->current == value) {
                return true;
            }
        }
        env_.log("Orvano helper: write to " + *attributePath_ + " failed (try " +
                 std::to_string(attempt) + " of 3)");
        env_.sleepFor(retryPause);
    }
    return false;
}

void PowerSupplyHardware::setIdleSleepPrevented(bool on) {
    if (on && !idleSleepLock_) {
        // Where nothing can hold idle sleep off (no logind), no lock is held; a
        // later apply tries again.
        idleSleepLock_ = env_.preventIdleSleep(std::string(idleSleepReason));
    } else if (!on) {
        idleSleepLock_.reset();
    }
}

// A light named by the kernel's convention "device:colour:function" whose
// function is "charging" (e.g. "chromeos:multicolor:charging"), with the
// trigger and brightness files a light must have to be driven.
std::optional<std::string> PowerSupplyHardware::findChargingLed(const std::string& ledRoot) {
    auto names = env_.listDirectory(ledRoot);
    if (!names) {
        return std::nullopt;
    }
    for (const auto& name : *names) {
        if (name.find(':') == std::string::npos || afterLast(name, ':') != "charging") {
            continue;
        }
        auto folder = ledRoot + "/" + name;
        if (env_.readFile(folder + "/trigger") && env_.readFile(folder + "/brightness") &&
            env_.readFile(folder + "/max_brightness")) {
            return folder;
        }
    }
    return std::nullopt;
}

std::optional<std::string> PowerSupplyHardware::ledTrigger() {
    auto text = led_ ? env_.readFile(*led_ + "/trigger") : std::nullopt;
    auto parsed = text ? ChargeBehaviours::parse(*text) : std::nullopt;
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
        if (env_.writeFile(*led_ + "/trigger", *ledTriggerBefore_) != 0) {
            return false;
        }
        ledTriggerBefore_.reset();
        return true;
    }
    if (!ledTriggerBefore_) {
        ledTriggerBefore_ = ledTrigger();
        if (!ledTriggerBefore_) {
            return false;
        }
    }
    auto maximum = env_.readFile(*led_ + "/max_brightness");
    if (!maximum || env_.writeFile(*led_ + "/trigger", "none") != 0) {
        return false;
    }
    if (auto channels = env_.readFile(*led_ + "/multi_index")) {
        std::string intensities;
        for (auto channel : words(*channels)) {
            intensities += intensities.empty() ? "" : " ";
            intensities += showsColour(channel, state) ? std::string(trimmed(*maximum)) : "0";
        }
        if (env_.writeFile(*led_ + "/multi_intensity", intensities) != 0) {
            return false;
        }
    }
    return env_.writeFile(*led_ + "/brightness", trimmed(*maximum)) == 0;
}

bool PowerSupplyHardware::apply(const ControlOutput& output) {
    if (!controlAvailable_) {
        return false;
    }
    std::string_view wanted = output.adapterOff        ? behaviourDischarge
                              : output.inhibitCharging ? behaviourInhibit
                                                       : behaviourAuto;
    if (!ensure(wanted)) {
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
    if (!controlAvailable_) {
        // Never written without control, so whatever it holds is the user's.
        return true;
    }
    if (ensure(behaviourAuto)) {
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

SelfTestResult PowerSupplyHardware::selfTest() {
    SelfTestResult result;
    if (!attributePath_) {
        result.notes = {"This laptop's battery driver offers no charge_behaviour attribute."};
        return result;
    }
    auto battery = reader_.read();
    if (!battery.pluggedIn) {
        restoreNormal();
        result.notes = {"Plug in the charger, then run the self test again."};
        return result;
    }

    // Charge inhibit: with the battery charging, wait for the current to stop.
    bool wasCharging = battery.isCharging;
    bool ok = ensure(behaviourInhibit);
    bool inhibitWorks = false;
    std::string inhibitNote = "Stopping charging didn't take effect.";
    if (wasCharging && ok) {
        for (int poll = 0; poll < selfTestPolls && !inhibitWorks; ++poll) {
            env_.sleepFor(pollInterval);
            auto now = reader_.read();
            inhibitWorks = !now.isCharging || !now.amperageA || *now.amperageA <= 0.05;
        }
        if (inhibitWorks) {
            inhibitNote = "Stopping charging works.";
        }
    } else if (!wasCharging && ok) {
        inhibitWorks = true;
        inhibitNote =
            "Stopping charging works (the battery wasn't charging, so only the setting was "
            "checked).";
    }
    ensure(behaviourAuto);

    // Adapter: forced to discharge, the battery must deliver current.
    bool adapterWorks = false;
    if (ensure(behaviourDischarge)) {
        for (int poll = 0; poll < selfTestPolls && !adapterWorks; ++poll) {
            env_.sleepFor(pollInterval);
            auto now = reader_.read();
            adapterWorks = now.amperageA && *now.amperageA < 0;
        }
    }
    ensure(behaviourAuto);

    // Light: green, read back, then give the light its trigger back.
    bool ledWorks = false;
    if (led_) {
        if (setLight(LEDState::green)) {
            auto brightness = env_.readFile(*led_ + "/brightness");
            auto maximum = env_.readFile(*led_ + "/max_brightness");
            ledWorks = ledTrigger() == "none" && brightness && maximum &&
                       trimmed(*brightness) == trimmed(*maximum);
        }
        setLight(LEDState::system);
    }

    env_.log(std::string("Orvano helper: self test inhibit=") + (inhibitWorks ? "1" : "0") +
             " adapter=" + (adapterWorks ? "1" : "0") + " led=" + (ledWorks ? "1" : "0"));
    restoreNormal();

    result.chargingInhibit = inhibitWorks;
    result.adapterOff = adapterWorks;
    result.led = ledWorks;
    result.notes = {
        inhibitNote,
        std::string(adapterWorks ? SelfTestNotes::dischargeWorks : SelfTestNotes::dischargeFailed),
        std::string(ledWorks ? SelfTestNotes::lightWorks : SelfTestNotes::lightFailed)};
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
        if (*profile == PowerProfileNames::powerSaver) {
            return true;
        }
        wanted = std::string(PowerProfileNames::powerSaver);
    } else {
        if (*profile != PowerProfileNames::powerSaver) {
            profileBefore_.reset();  // already off, by the user's hand or ours
            return true;
        }
        wanted = profileBefore_.value_or(std::string(PowerProfileNames::balanced));
    }
    if (!profiles_->setActiveProfile(wanted) || profiles_->activeProfile() != wanted) {
        return false;
    }
    if (on) {
        profileBefore_ = *profile;
    } else {
        profileBefore_.reset();
    }
    return true;
}

}  // namespace orvano
