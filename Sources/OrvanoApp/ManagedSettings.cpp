/*
 * Computes the settings the client shows and stores from the files and the administrator's policy.
 * clientPolicy falls back to an empty Policy, settingsInForce merges the stored settings under the
 * policy and clamps them, and storeSettingsChange reads, checks locked keys, writes and describes
 * a `set`. describeManaged adds a line naming the locked keys to that output.
 */
#include "OrvanoApp/ManagedSettings.hpp"

#include "OrvanoApp/StatusReport.hpp"
#include "OrvanoApp/StatusText.hpp"

namespace orvano {

Policy clientPolicy(Env& env, const std::string& path) {
    // A missing, oversized, unreadable or unparsable policy file leaves no policy in the reading,
    // so the client works with an empty one; its problems are dropped here.
    return readPolicyFile(env, path).policy.value_or(Policy{});
}

std::string describeManaged(const Policy& policy, const std::string& path) {
    if (policy.locked.empty()) {
        return {};
    }
    std::string keys;
    // Keys are named in settingKeys() order, not the order of the locked set, and only keys found
    // in both are listed.
    for (const auto& key : settingKeys()) {
        if (policy.locked.contains(std::string(key))) {
            keys += (keys.empty() ? "" : ", ") + std::string(key);
        }
    }
    std::string text;
    addLine(text, "Managed:", keys + " (the administrator's policy, " + path + ")");
    return text;
}

Result<SettingsInForce> settingsInForce(SettingsFiles& files, const Policy& policy) {
    auto stored = files.loadStored();
    if (!stored) {
        return stored.error();
    }
    const ChargeSettings raw = effectiveSettings(policy, *stored);
    // Out-of-range sentences come from the unclamped merge, while the settings returned are
    // clamped; `stored` is true only when a file existed and decoded.
    return SettingsInForce{raw.clamped(), stored->has_value(), outOfRange(raw)};
}

int storeSettingsChange(SettingsFiles& files, const Policy& policy,
                        const std::optional<ChargeSettings>& lastApplied,
                        const std::function<ChargeSettings(const ChargeSettings&)>& change,
                        int failed, std::string& out, std::string& err,
                        const std::string& policyPath) {
    // Passing a slot lets loadStored move an undecodable file aside and report no stored settings
    // instead of an error.
    std::optional<SetAside> aside;
    auto stored = files.loadStored(&aside);
    if (!stored) {
        // Never overwrite a file we could not read: the user may want it.
        err += "orvanoctl: " + stored.error().description + "\n";
        return failed;
    }
    ChargeSettings inForce = effectiveSettings(policy, *stored).clamped();
    // With a file set aside, the start is the agent's last applied settings when known, else the
    // policy's effective defaults already in inForce.
    if (aside) {
        out += aside->sentence() + " Starting a new one from " +
               (lastApplied ? "the settings the agent last applied" : "the default settings") +
               ".\n";
        if (lastApplied) {
            inForce = lastApplied->clamped();
        }
    }
    const ChargeSettings wanted = change(inForce);
    // Locked keys are checked before anything is written, so a refused change leaves the file as
    // it was.
    if (auto locked = lockedChanges(policy, inForce, wanted); !locked.empty()) {
        for (const auto& key : locked) {
            err += "orvanoctl: " + key + " is managed by the administrator's policy (" +
                   policyPath + ") and stays " + describeSettingValue(key, inForce) + ".\n";
        }
        return exitManagedByPolicy;
    }
    // A damaged file's replacement keeps what was in use, as stored keys.
    const std::optional<StoredSettings> before =
        aside ? std::optional<StoredSettings>(
                    storeChange(std::nullopt, effectiveSettings(policy, std::nullopt), inForce))
              : *stored;
    // The change from inForce to wanted is stored on top of `before`, which for a set-aside file
    // is rebuilt from the policy defaults to inForce.
    StoredSettings next = storeChange(before, inForce, wanted);
    if (auto error = files.saveStored(next)) {
        err += "orvanoctl: " + error->description + "\n";
        return failed;
    }
    // What is shown is read back from the saved keys under the policy and clamped, not taken from
    // `wanted`.
    const ChargeSettings result = effectiveSettings(policy, next).clamped();
    out += "Stored in " + files.settingsPath() + ":\n" + describeSettings(result) +
           describeManaged(policy, policyPath);
    // Checked on the unclamped merge, so each saved value out of range gets its own line.
    for (const auto& problem : outOfRange(effectiveSettings(policy, next))) {
        out += "In force: " + problem + "\n";
    }
    return 0;
}

}  // namespace orvano
