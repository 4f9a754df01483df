/*
 * Turns each agent sample into the Prometheus file's figures, keeping the state and counters in
 * memory between samples. onSample and onHandBack update them and call write, which records what
 * it wrote, reads the battery and charge method afresh, replaces the metrics file and saves the
 * counters. setFolder and onWillSleep only reset what decides the next write or the next counted
 * gap.
 */
#include "OrvanoAgent/MetricsWriter.hpp"

#include <algorithm>
#include <cerrno>

#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoLinux/ChargeControlProbe.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"

namespace orvano {

namespace {

// Any method other than the two named ones, including none, reads "none".
std::string methodName(ChargeMethod method) {
    switch (method) {
        case ChargeMethod::behaviour:
            return "charge_behaviour";
        case ChargeMethod::thresholds:
            return "thresholds";
        case ChargeMethod::none:
            break;
    }
    return "none";
}

}  // namespace

MetricsWriter::MetricsWriter(Env& env, std::string stateFolder, std::string powerSupply)
    : env_(env), stateFolder_(std::move(stateFolder)), powerSupply_(std::move(powerSupply)) {
    // A missing or undecodable counters file leaves the counters at zero.
    if (auto text = env_.readFile(countersPath())) {
        if (auto counters = decodeJsonText<MetricsCounters>(*text)) {
            counters_ = *counters;
        }
    }
}

void MetricsWriter::setFolder(const std::optional<std::string>& folder) {
    folder_ = folder.value_or(std::string(defaultFolder));
    written_.reset();  // the next sample writes to the new folder at once
}

void MetricsWriter::onSample(const AgentSample& sample) {
    State next;
    // The helper holds the agent's settings while it answers, accepted an
    // apply, and is not back to `normal` (it reports onBattery while held on
    // battery).
    next.held = sample.status && sample.applied && sample.status->status != ChargeStatus::normal;
    next.helperStatus =
        sample.status ? std::string(toString(sample.status->status)) : std::string("unreachable");
    if (next.held) {
        // A limit of 80 gives 0.8.
        next.limitRatio = static_cast<double>(sample.applied->limit) / 100.0;
    }
    percent_ = sample.supplies.percent;

    // Time counts by the previous sample's status: the span since it is credited only if that
    // sample was holding. A 300 s gap after sleep counts as 120 s, and a clock stepped back counts
    // 0.
    if (lastSample_ && state_.helperStatus == "holding") {
        counters_.heldAtLimitSeconds +=
            std::clamp(sample.now - *lastSample_, 0.0, longestCountedGap);
    }
    // A hand-back is counted on each change from held to not held.
    if (state_.held && !next.held) {
        ++counters_.handBacks;
    }
    lastSample_ = sample.now;
    state_ = next;
    // A change of state writes at once; an unchanged state writes once 60 s have passed since the
    // last write.
    if (!written_ || *written_ != state_ || !lastWrite_ || sample.now - *lastWrite_ >= interval) {
        write(sample.now);
    }
}

void MetricsWriter::onHandBack() {
    if (state_.held) {
        ++counters_.handBacks;
    }
    state_.held = false;
    state_.limitRatio.reset();
    write(env_.now());
}

void MetricsWriter::write(Date now) {
    // Recorded even when the folder is missing, so that folder is looked for again only at the
    // next change or interval, not at every sample.
    lastWrite_ = now;
    written_ = state_;
    if (!env_.fileExists(folder_)) {
        return;  // no node exporter here to read it; where it is, the write decides
    }
    MetricsFigures figures;
    if (percent_) {
        figures.chargeRatio = static_cast<double>(*percent_) / 100.0;
    }
    PowerSupplySource source(env_, powerSupply_);
    if (source.properties("AppleSmartBattery")) {
        BatteryInfoReader reader(env_, source);
        const BatteryInfo info = reader.read();
        // For example, 4000 raw capacity over 5000 design gives a health ratio of 0.8; a zero or
        // unknown design capacity leaves the ratio out.
        if (info.rawMaxCapacity && info.designCapacity && *info.designCapacity > 0) {
            figures.healthRatio = static_cast<double>(*info.rawMaxCapacity) /
                                  static_cast<double>(*info.designCapacity);
        }
        figures.cycleCount = info.cycleCount;
    }
    figures.limitRatio = state_.limitRatio;
    figures.controlHeld = state_.held;
    figures.method = methodName(probeChargeControl(env_, powerSupply_).method());
    figures.helperStatus = state_.helperStatus;
    figures.heldAtLimitSeconds = counters_.heldAtLimitSeconds;
    figures.handBacks = counters_.handBacks;

    std::string problem;
    if (auto written = env_.replaceFileInOwnFolder(folder_ + "/" + std::string(fileName),
                                                   formatMetrics(figures));
        !written && written.error().code != ENOENT) {
        // A folder gone since is no problem: no node exporter to read it.
        problem =
            "Couldn't write the metrics, so none are written: " + written.error().description + ".";
    }
    if (auto text = encodeJson(counters_); text) {
        if (auto saved = env_.replaceFile(countersPath(), *text + "\n");
            !saved && problem.empty()) {
            problem = "Couldn't keep the metrics' counters: " + saved.error().description + ".";
        }
    }
    // A problem is told once, not every minute.
    if (!problem.empty() && problem != lastProblem_) {
        env_.log("Orvano agent: " + problem);
    }
    // Set to empty after a clean write, so a problem that comes back later is logged again.
    lastProblem_ = problem;
}

}  // namespace orvano
