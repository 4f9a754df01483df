/*
 * Decodes the agent's a{sv} property dictionary into an AgentProperties by looking up each entry's
 * name in a table of fields. Each table entry pairs a property name with a reader built by
 * `field`. That reader reads the variant through readBusVariant into the member its lambda
 * selects, then makes texts inert. readAgentProperties walks the dictionary entries and hands each
 * one to readProperty. The value of an unknown name, or of any entry past
 * agentPropertiesMaximumEntries, is skipped, so the cursor still moves past it. The table is built
 * once, on first use.
 */
#include "OrvanoApp/AgentProperties.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <functional>
#include <string_view>
#include <type_traits>

#include "OrvanoApp/BusVariant.hpp"
#include "OrvanoCore/InertText.hpp"

namespace orvano {

namespace {

// A property of the agent: its name, D-Bus type and where it goes.
struct PropertyField {
    std::string_view name;
    // Reads the variant at the cursor into its member and returns readBusVariant's result: 1 when
    // kept, 0 when skipped for another type, negative errno on a malformed message.
    std::function<int(sd_bus_message*, AgentProperties&)> read;
};

// Texts from the bus are made inert and bounded before anyone shows them.
void makeInert(std::string& text) {
    // A single text is cut to agentPropertyMaximumTextBytes.
    text = inertName(text, agentPropertyMaximumTextBytes);
}
// Each key goes through inertName with its own default bound; readBusVariant has already capped
// how many keys there are at agentPropertyMaximumKeys.
void makeInert(std::vector<std::string>& texts) {
    for (auto& text : texts) {
        text = inertName(text);
    }
}

// T is the C++ type readBusVariant reads, `signature` the D-Bus type the variant must hold, and
// `place` returns a reference to the member to fill.
template <class T, class Place>
PropertyField field(std::string_view name, const char* signature, Place place) {
    return {name, [signature, place](sd_bus_message* m, AgentProperties& p) {
                T& out = place(p);
                int r = readBusVariant<T>(m, signature, out, agentPropertyMaximumKeys);
                // Only text types are made inert; numbers and booleans are kept as read.
                if constexpr (std::is_same_v<T, std::string> ||
                              std::is_same_v<T, std::vector<std::string>>) {
                    // r is 0 when the variant held another type and `out` was left untouched, so
                    // only freshly read texts are processed.
                    if (r > 0) {
                        makeInert(out);
                    }
                }
                return r;
            }};
}

// The first entry whose name matches wins, so each name appears once; the search is linear over
// the table.
const std::vector<PropertyField>& propertyFields() {
    using P = AgentProperties;
    static const std::vector<PropertyField> fields{
        field<std::int64_t>(
            "Limit", "x", [](P & p) -> auto& { return p.settings.limit; }),
        field<std::int64_t>(
            "Sailing", "x", [](P & p) -> auto& { return p.settings.sailing; }),
        field<bool>(
            "HeatProtection", "b", [](P & p) -> auto& { return p.settings.heatProtection; }),
        field<double>(
            "HeatThreshold", "d", [](P & p) -> auto& { return p.settings.heatThreshold; }),
        field<bool>(
            "Discharge", "b", [](P & p) -> auto& { return p.settings.discharge; }),
        field<bool>(
            "ChargeLight", "b", [](P & p) -> auto& { return p.settings.magsafeLED; }),
        field<bool>(
            "AutoLowPower", "b", [](P & p) -> auto& { return p.settings.autoLowPower; }),
        field<std::int64_t>(
            "LowPowerThreshold", "x", [](P & p) -> auto& { return p.settings.lowPowerThreshold; }),
        field<std::vector<std::string>>(
            "ManagedSettings", "as", [](P & p) -> auto& { return p.managedSettings; }),
        field<std::int64_t>(
            "LimitInForce", "x", [](P & p) -> auto& { return p.limitInForce; }),
        field<std::string>(
            "HelperStatus", "s", [](P & p) -> auto& { return p.helperStatus; }),
        field<std::string>(
            "Reason", "s", [](P & p) -> auto& { return p.reason; }),
        field<std::int64_t>(
            "Percent", "x", [](P & p) -> auto& { return p.percent; }),
        field<bool>(
            "PluggedIn", "b", [](P & p) -> auto& { return p.pluggedIn; }),
        field<bool>(
            "HasBattery", "b", [](P & p) -> auto& { return p.hasBattery; }),
        field<std::string>(
            "ControlMethod", "s", [](P & p) -> auto& { return p.controlMethod; }),
        field<bool>(
            "CanDischarge", "b", [](P & p) -> auto& { return p.canDischarge; }),
        field<bool>(
            "HasChargeLight", "b", [](P & p) -> auto& { return p.hasChargeLight; }),
        field<std::string>(
            "Session", "s", [](P & p) -> auto& { return p.session; }),
        field<std::string>(
            "CalibrationPhase", "s", [](P & p) -> auto& { return p.calibrationPhase; }),
        field<std::uint64_t>(
            "SessionSince", "t", [](P & p) -> auto& { return p.sessionSince; }),
        field<bool>(
            "HoldsHeartbeat", "b", [](P & p) -> auto& { return p.holdsHeartbeat; }),
        field<bool>(
            "Adaptive", "b", [](P & p) -> auto& { return p.settings.adaptive; }),
        field<std::string>(
            "AdaptiveState", "s", [](P & p) -> auto& { return p.adaptiveState; }),
        field<std::uint64_t>(
            "AdaptiveFullBy", "t", [](P & p) -> auto& { return p.adaptiveFullBy; }),
        field<std::string>(
            "AdaptiveSummary", "s", [](P & p) -> auto& { return p.adaptiveSummary; }),
    };
    return fields;
}

// An unknown name's variant is still skipped, so the cursor reaches the end of the dictionary
// entry and the caller can exit it.
int readProperty(sd_bus_message* m, std::string_view name, AgentProperties& properties) {
    for (const auto& each : propertyFields()) {
        if (name == each.name) {
            return each.read(m, properties);
        }
    }
    return sd_bus_message_skip(m, "v");
}

}  // namespace

int readAgentProperties(sd_bus_message* m, AgentProperties& properties) {
    // A return of 0 means no such container is at the cursor, which is reported as a malformed
    // message.
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r <= 0) {
        return r < 0 ? r : -EBADMSG;
    }
    // The loop ends when entering the next entry returns 0 at the array's end; `entries` counts
    // skipped entries too.
    for (int entries = 0; (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0; ++entries) {
        const char* name = nullptr;
        if ((r = sd_bus_message_read(m, "s", &name)) < 0) {
            return r;
        }
        // Past the bound, values are skipped rather than read, but still walked. With 70 entries,
        // entries 0 to 63 are read and the last 6 are skipped.
        r = entries < agentPropertiesMaximumEntries && name != nullptr
                ? readProperty(m, name, properties)
                : sd_bus_message_skip(m, "v");
        // Each dict entry must be exited after its value before the next one can be entered.
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    // After a normal end r is 0, so the array itself is exited; a negative r from the last enter
    // is returned instead.
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

}  // namespace orvano
