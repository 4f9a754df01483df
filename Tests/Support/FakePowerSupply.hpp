#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "Support/FakeEnv.hpp"

namespace orvano {

// A laptop battery and its driver as the kernel shows them: charge_behaviour
// lists the offered values with the current one in brackets, a value not
// offered is refused with EINVAL, and status and current follow the
// behaviour and the adapter.
class FakePowerSupplyEnv : public FakeEnv {
  public:
    static inline const std::string root = "/sys/class/power_supply";
    static inline const std::string ledRoot = "/sys/class/leds";
    static inline const std::string battery = root + "/BAT0";
    static inline const std::string behaviourPath = battery + "/charge_behaviour";

    std::vector<std::string> offered{"auto", "inhibit-charge", "force-discharge"};
    std::string behaviour = "auto";
    bool refusesEverything = false;  // every write fails with EINVAL
    bool ignoresWrites = false;      // writes succeed and change nothing
    std::int64_t percent = 70;
    bool online = true;
    double temperatureC = 30.0;
    bool respondsToBehaviour = true;  // false: status and current never follow

    void install() {
        files[battery + "/type"] = "Battery\n";
        files[battery + "/present"] = "1\n";
        files[battery + "/charge_control_end_threshold"] = "100\n";
        files[root + "/AC/type"] = "Mains\n";
        refresh();
    }

    void refresh() {
        std::string text;
        for (const auto& value : offered) {
            text += (text.empty() ? "" : " ") + (value == behaviour ? "[" + value + "]" : value);
        }
        files[behaviourPath] = text + "\n";
        files[root + "/AC/online"] = online ? "1\n" : "0\n";
        files[battery + "/capacity"] = std::to_string(percent) + "\n";
        files[battery + "/temp"] = std::to_string(static_cast<int>(temperatureC * 10)) + "\n";
        std::string effective = respondsToBehaviour ? behaviour : "auto";
        std::string status = "Charging";
        std::int64_t microamps = 1'500'000;
        if (!online || effective == "force-discharge") {
            status = "Discharging";
            microamps = -1'000'000;
        } else if (effective == "inhibit-charge") {
            status = "Not charging";
            microamps = 0;
        } else if (percent >= 100) {
            status = "Full";
            microamps = 0;
        }
        files[battery + "/status"] = status + "\n";
        files[battery + "/current_now"] = std::to_string(microamps) + "\n";
    }

    Status writeFile(const std::string& path, std::string_view contents) override {
        if (path != behaviourPath) {
            return FakeEnv::writeFile(path, contents);
        }
        writes.emplace_back(path, std::string(contents));
        std::string value(contents);
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        if (refusesEverything ||
            std::find(offered.begin(), offered.end(), value) == offered.end()) {
            return Error::system("writing " + path, EINVAL);
        }
        if (!ignoresWrites) {
            behaviour = value;
        }
        refresh();
        return {};
    }

    std::vector<std::string> behaviourWrites() const {
        std::vector<std::string> result;
        for (const auto& [path, contents] : writes) {
            if (path == behaviourPath) {
                result.push_back(contents);
            }
        }
        return result;
    }
};

}  // namespace orvano
