#pragma once

// The machine's settings as `orvanoctl settings`, `status` and `set` (on the
// files, without an agent) see them: the stored settings under the
// administrator's policy, the locked keys named as managed, a damaged file
// set aside and started anew. Output goes to strings so the client only
// prints and exits.

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvanoApp/HelperClient.hpp"
#include "OrvanoApp/SettingsFiles.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Policy.hpp"

namespace orvano {

// The policy at `path` for the client: an empty one when it is missing or
// unusable (the agent's journal tells its problems).
Policy clientPolicy(Env& env, const std::string& path = std::string(defaultPolicyPath));

// "Managed:          limit, discharge (the administrator's policy,
// /etc/orvano/policy.json)\n"; empty when nothing is locked.
std::string describeManaged(const Policy& policy,
                            const std::string& path = std::string(defaultPolicyPath));

// The settings in force from the files: the stored ones under the policy,
// clamped into their ranges.
struct SettingsInForce {
    ChargeSettings settings;
    // Whether a settings file holds any.
    bool stored = false;
    // One sentence per stored value out of range.
    std::vector<std::string> clamped;
};

Result<SettingsInForce> settingsInForce(SettingsFiles& files, const Policy& policy);

// `set` on the files: `change` turns the settings in force into the wanted
// ones. A locked key that would change refuses the whole change. A damaged
// file is set aside and the new file starts from `lastApplied` (the agent's
// record) when known, else from the settings the policy gives. Lines for the
// user go to `out`, problems to `err`; returns the exit status (0,
// exitManagedByPolicy, or `failed` for a file that could not be read or
// written).
int storeSettingsChange(SettingsFiles& files, const Policy& policy,
                        const std::optional<ChargeSettings>& lastApplied,
                        const std::function<ChargeSettings(const ChargeSettings&)>& change,
                        int failed, std::string& out, std::string& err,
                        const std::string& policyPath = std::string(defaultPolicyPath));

}  // namespace orvano
