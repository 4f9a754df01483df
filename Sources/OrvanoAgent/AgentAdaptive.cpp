// The agent's part of adaptive charging: the forecast and plan come from the
// core (AdaptiveCharging.hpp) over the charge record the insight recorder
// keeps beside the settings; the agent carries the plan out through the
// top-up session (so the helper sees nothing new) and arms a wake alarm for
// its next step, so that a laptop asleep on the adapter wakes to release the
// limit and sleeps again with the firmware charging.

#include "OrvanoAgent/Agent.hpp"
#include "OrvanoCore/InsightStore.hpp"
#include "OrvanoLinux/PowerSupplySnapshot.hpp"

namespace orvano {

const std::vector<ChargePoint>& Agent::chargeRecord() {
    InsightStore store(env_, options_.stateFolder, false);
    auto stamp = [&](std::string_view name) -> std::optional<Date> {
        auto modified = env_.modificationTime(store.path(name));
        return modified ? std::optional<Date>(*modified) : std::nullopt;
    };
    auto stamps =
        std::make_pair(stamp(InsightFiles::chargeCoarse), stamp(InsightFiles::chargeRecent));
    if (recordStamps_ == stamps) {
        return record_;
    }
    recordStamps_ = stamps;
    // A file that cannot be read counts as none: the recorder sets it aside
    // and starts again, and adaptive charging learns again with it.
    auto coarse = store.load<ChargePoint>(InsightFiles::chargeCoarse);
    auto recent = store.load<ChargePoint>(InsightFiles::chargeRecent);
    record_ = coarse ? std::move(coarse).value() : std::vector<ChargePoint>{};
    if (recent) {
        const std::optional<Date> last =
            record_.empty() ? std::nullopt : std::optional<Date>(record_.back().date);
        for (const auto& point : *recent) {
            if (!last || point.date > *last) {
                record_.push_back(point);
            }
        }
    }
    return record_;
}

void Agent::lookAtAdaptive() {
    const ChargeSettings settings = watcher_.settings().clamped();
    const Calendar calendar = calendar_();
    AdaptiveInput input;
    input.now = env_.now();
    input.enabled = settings.adaptive;
    input.limit = settings.limit;
    static const std::vector<ChargePoint> none;
    const auto& record = input.enabled ? chargeRecord() : none;
    std::optional<BatteryReading> reading;
    if (const auto& status = watcher_.lastStatus()) {
        reading = watchReading(*status, watcher_.lastSupplies());
    }
    // Before the helper first answers, the record tells.
    input.onAdapter =
        reading ? reading->pluggedIn : !record.empty() && record.back().adapterWatts.has_value();
    input.percent = reading && reading->percent ? *reading->percent
                    : record.empty()            ? settings.limit
                                                : record.back().percent;
    adaptiveStatus_ = adaptive_.update(input, record, calendar);

    // Released through the top-up session, which ends by itself at the
    // unplug; a top-up or calibration the user started is left alone.
    SessionState session = watcher_.session();
    if (adaptiveStatus_.releaseLimit && !session.topUp && !session.calibration) {
        session.topUp = true;
        watcher_.setSession(session);
        adaptiveReleased_ = true;
        say("Adaptive charging: " + adaptiveSentence(adaptiveStatus_, input.limit, calendar) + ".");
    } else if (!adaptiveStatus_.releaseLimit && adaptiveReleased_) {
        adaptiveReleased_ = false;
        if (session.topUp) {
            session.topUp = false;
            session.topUpPlugged.reset();
            watcher_.setSession(session);
            say("Adaptive charging: back to the " + std::to_string(input.limit) + " % limit.");
        }
    }

    // The alarm follows the next step: the start while waiting, the end of
    // the hold while charging.
    if (adaptiveStatus_.nextLook != alarmAt_) {
        alarmAt_ = adaptiveStatus_.nextLook;
        alarmWakes_ = wakeAlarm_ && wakeAlarm_(alarmAt_, [this] {
                          alarmAt_.reset();  // fired: the next look arms the next one
                          heartbeat();
                      });
    }
    adaptiveSummary_ = adaptiveSentence(adaptiveStatus_, input.limit, calendar,
                                        alarmWakes_ || !adaptiveStatus_.nextLook);
}

bool Agent::skipAdaptiveCharge() {
    if (!watcher_.settings().adaptive) {
        return false;
    }
    if (!adaptive_.skipNext(env_.now(), chargeRecord(), calendar_())) {
        return false;
    }
    heartbeat();
    return true;
}

}  // namespace orvano
