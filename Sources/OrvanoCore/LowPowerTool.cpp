/*
 * Runs the power-settings tool at pmsetPath through the environment's child runner, and reads or
 * sets the battery low-power profile with it. run accepts output only from a normal exit with
 * status 0 that is well-formed UTF-8, so the parser never sees text from a failed run.
 * setLowPowerBatteryProfile does not trust the setting command itself. It reads the profile back
 * and logs whether the profile now matches.
 */
#include "OrvanoCore/LowPowerTool.hpp"

#include <cstdint>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/PmsetParse.hpp"

namespace orvano {

// Rejects stray continuation bytes, truncated sequences, overlong forms, surrogates D800–DFFF and
// code points above 10FFFF. For example, C0 80 decodes to 0, which is below the two-byte minimum
// of 0x80, so it is refused.
bool isValidUTF8(std::string_view text) {
    std::size_t index = 0;
    while (index < text.size()) {
        auto lead = static_cast<std::uint8_t>(text[index]);
        std::size_t length;
        std::uint32_t codePoint;
        if (lead < 0x80) {
            ++index;
            continue;
        } else if ((lead & 0xE0) == 0xC0) {
            length = 2;
            codePoint = lead & 0x1F;
        } else if ((lead & 0xF0) == 0xE0) {
            length = 3;
            codePoint = lead & 0x0F;
        } else if ((lead & 0xF8) == 0xF0) {
            length = 4;
            codePoint = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - index < length) {
            return false;
        }
        for (std::size_t offset = 1; offset < length; ++offset) {
            auto next = static_cast<std::uint8_t>(text[index + offset]);
            if ((next & 0xC0) != 0x80) {
                return false;
            }
            codePoint = codePoint << 6 | (next & 0x3F);
        }
        // Indexed by sequence length, so entries 0 and 1 are never read.
        static constexpr std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
        if (codePoint < smallest[length] || codePoint > 0x10FFFF ||
            (codePoint >= 0xD800 && codePoint <= 0xDFFF)) {
            return false;
        }
        index += length;
    }
    return true;
}

namespace LowPowerTool {

std::optional<std::string> run(Env& env, const std::string& path,
                               const std::vector<std::string>& arguments) {
    // The runner logs a time-out itself ("Orvano helper: <path> timed out").
    auto result = env.runProgram(path, arguments, runTimeoutSeconds);
    // Any failure, whether no result, a signal, a non-zero status or bad encoding, collapses to
    // one absent value.
    if (!result || !result->exitedNormally || result->exitStatus != 0 ||
        !isValidUTF8(result->output)) {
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
    // The exit result is ignored. The read-back below alone decides success.
    run(env, std::string(pmsetPath), {"-b", "lowpowermode", on ? "1" : "0"});
    auto now = lowPowerBatteryProfile(env);
    bool ok = now.has_value() && *now == on;
    env.log(std::string("Orvano helper: low power (battery) -> ") + (on ? "on" : "off") + " " +
            (ok ? "ok" : "FAILED"));
    return ok;
}

}  // namespace LowPowerTool

}  // namespace orvano
