/*
 * Runs the power-management tool with a bounded wait and reads the battery low-power setting from
 * its listing. Switching writes the setting, then reads the listing again, so the reported result
 * reflects what the tool shows afterwards rather than how the write exited.
 */
#include "OrvanoHelper/LowPowerTool.hpp"

#include <cstdint>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/PmsetParse.hpp"
#include "OrvanoCore/Text.hpp"

namespace orvano {

namespace LowPowerTool {

std::optional<std::string> run(Env& env, const std::string& path,
                               const std::vector<std::string>& arguments) {
    // A time-out reads "Orvano helper: <path> timed out"; a child that could
    // not start says why.
    auto result = env.runProgram(path, arguments, runTimeoutSeconds);
    if (!result) {
        env.log("Orvano helper: " + result.error().description);
        return std::nullopt;
    }
    if (!result->exitedNormally || result->exitStatus != 0 || !isValidUTF8(result->output)) {
        return std::nullopt;
    }
    return std::move(result->output);
}

std::optional<bool> lowPowerBatteryProfile(Env& env) {
    auto listing = run(env, std::string(pmsetPath), {"-g", "custom"});
    if (!listing) {
        return std::nullopt;
    }
    return batteryLowPowerMode(*listing);
}

bool setLowPowerBatteryProfile(Env& env, bool on) {
    // The write's own result is dropped: success is judged only by the read-back below, so a write
    // that exits non-zero but took effect still counts as ok.
    run(env, std::string(pmsetPath), {"-b", "lowpowermode", on ? "1" : "0"});
    auto now = lowPowerBatteryProfile(env);
    bool ok = now.has_value() && *now == on;
    env.log(std::string("Orvano helper: low power (battery) -> ") + (on ? "on" : "off") + " " +
            (ok ? "ok" : "FAILED"));
    return ok;
}

}  // namespace LowPowerTool

}  // namespace orvano
