#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "Support/FakeEnv.hpp"

namespace orvano {

// The power_supply class as the kernel shows it, writable the way its drivers
// are:
// - charge_behaviour and charge_types list the values offered with the
//   current one in brackets; a value not offered is refused with EINVAL;
// - charge_control_start/end_threshold take a whole number in range (0...100;
//   the end at least 1), refuse a start at or above the end and an end at or
//   below the start (EINVAL), and a fixed-value driver takes only its values;
// - dell-laptop (6.12+) instead moves a threshold it doesn't like and reports
//   success: the start into 50...95, the end into 55...100, then the value
//   written so that the end stays at least 5 above the start (only values
//   outside 0...100 are refused).
//
// Either a simulated laptop whose status and current follow the behaviour,
// the thresholds and the adapter (install()), or a recorded tree from
// Tests/Data/power_supply (load()).
class FakePowerSupplyEnv : public FakeEnv {
  public:
    static inline const std::string root = "/sys/class/power_supply";
    static inline const std::string ledRoot = "/sys/class/leds";
    static inline const std::string battery = root + "/BAT0";
    static inline const std::string behaviourPath = battery + "/charge_behaviour";

    // ---- The simulated laptop (install) -------------------------------------
    std::vector<std::string> offered{"auto", "inhibit-charge", "force-discharge"};
    std::string behaviour = "auto";
    std::int64_t percent = 70;
    bool online = true;
    double temperatureC = 30.0;
    bool respondsToBehaviour = true;  // false: status and current never follow

    // ---- Driver quirks, for every attribute -----------------------------------
    bool refusesEverything = false;  // every write fails with EINVAL
    bool ignoresWrites = false;      // writes succeed and change nothing
    // Threshold values a fixed-value driver takes, by attribute path.
    std::map<std::string, std::set<std::int64_t>> fixedValues;
    // Battery folders whose thresholds follow dell-laptop's rules.
    std::set<std::string> movesThresholds;

    // A ThinkPad-like battery BAT0 with charge_behaviour (and thresholds it
    // leaves alone) on an adapter AC.
    void install() {
        simulated_ = true;
        files[battery + "/type"] = "Battery\n";
        files[battery + "/present"] = "1\n";
        files[battery + "/charge_control_end_threshold"] = "100\n";
        files[root + "/AC/type"] = "Mains\n";
        files[behaviourPath] = "";
        refresh();
    }

    // A recorded tree, Tests/Data/power_supply/<tree>, as the class folder.
    void load(const std::string& tree) {
        namespace fs = std::filesystem;
        const fs::path top = fs::path(ORVANO_TEST_DATA) / "power_supply" / tree;
        for (const auto& entry : fs::recursive_directory_iterator(top)) {
            if (entry.is_regular_file()) {
                std::ifstream in(entry.path());
                std::stringstream contents;
                contents << in.rdbuf();
                files[root + "/" + fs::relative(entry.path(), top).string()] = contents.str();
            }
        }
    }

    // The simulated battery's files after a change of its state.
    void refresh() {
        if (!simulated_) {
            return;
        }
        if (files.count(behaviourPath)) {  // a test may have taken it away
            files[behaviourPath] = bracketed(offered, behaviour);
        }
        files[root + "/AC/online"] = online ? "1\n" : "0\n";
        files[battery + "/capacity"] = std::to_string(percent) + "\n";
        files[battery + "/temp"] = std::to_string(static_cast<int>(temperatureC * 10)) + "\n";
        std::string effective = respondsToBehaviour ? behaviour : "auto";
        auto end = number(battery + "/charge_control_end_threshold").value_or(100);
        std::string status = "Charging";
        std::int64_t microamps = 1'500'000;
        if (!online || effective == "force-discharge") {
            status = "Discharging";
            microamps = -1'000'000;
        } else if (effective == "inhibit-charge" || (respondsToBehaviour && percent >= end)) {
            status = percent >= 100 ? "Full" : "Not charging";
            microamps = 0;
        } else if (percent >= 100) {
            status = "Full";
            microamps = 0;
        }
        files[battery + "/status"] = status + "\n";
        files[battery + "/current_now"] = std::to_string(microamps) + "\n";
    }

    Status writeFile(const std::string& path, std::string_view contents) override {
        auto name = path.substr(path.rfind('/') + 1);
        bool list = name == "charge_behaviour" || name == "charge_types";
        bool threshold =
            name == "charge_control_start_threshold" || name == "charge_control_end_threshold";
        if ((!list && !threshold) || !files.count(path)) {
            return FakeEnv::writeFile(path, contents);
        }
        writes.emplace_back(path, std::string(contents));
        std::string value(contents);
        while (!value.empty() && value.back() == '\n') {
            value.pop_back();
        }
        if (refusesEverything) {
            return Error::system("writing " + path, EINVAL);
        }
        if (list) {
            auto choices = offeredIn(files[path]);
            if (std::find(choices.begin(), choices.end(), value) == choices.end()) {
                return Error::system("writing " + path, EINVAL);
            }
            if (!ignoresWrites) {
                files[path] = bracketed(choices, value);
                if (path == behaviourPath) {
                    behaviour = value;
                }
            }
        } else {
            auto wanted = wholeNumber(value);
            auto folder = path.substr(0, path.rfind('/'));
            if (wanted && movesThresholds.count(folder)) {
                wanted = moved(folder, name, *wanted);
            } else if (wanted && !accepts(path, name, *wanted)) {
                wanted.reset();
            }
            if (!wanted) {
                return Error::system("writing " + path, EINVAL);
            }
            if (!ignoresWrites) {
                files[path] = std::to_string(*wanted) + "\n";
            }
        }
        refresh();
        return {};
    }

    // The writes to the power_supply attributes, "BAT0/charge_behaviour=auto".
    std::vector<std::string> attributeWrites() const {
        std::vector<std::string> result;
        for (const auto& [path, contents] : writes) {
            if (path.rfind(root + "/", 0) == 0) {
                result.push_back(path.substr(root.size() + 1) + "=" + contents);
            }
        }
        return result;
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

    std::optional<std::int64_t> number(const std::string& path) const {
        auto found = files.find(path);
        return found == files.end() ? std::nullopt : wholeNumber(found->second);
    }

  private:
    static std::optional<std::int64_t> wholeNumber(std::string text) {
        while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) {
            text.pop_back();
        }
        if (text.empty() || text.find_first_not_of("-0123456789") != std::string::npos) {
            return std::nullopt;
        }
        return std::stoll(text);
    }

    static std::vector<std::string> offeredIn(const std::string& text) {
        std::vector<std::string> result;
        std::istringstream words(text);
        for (std::string word; words >> word;) {
            if (word.size() > 2 && word.front() == '[' && word.back() == ']') {
                word = word.substr(1, word.size() - 2);
            }
            result.push_back(word);
        }
        return result;
    }

    static std::string bracketed(const std::vector<std::string>& choices,
                                 const std::string& current) {
        std::string text;
        for (const auto& value : choices) {
            text += (text.empty() ? "" : " ") + (value == current ? "[" + value + "]" : value);
        }
        return text + "\n";
    }

    bool accepts(const std::string& path, const std::string& name, std::int64_t value) const {
        bool isEnd = name == "charge_control_end_threshold";
        if (value < (isEnd ? 1 : 0) || value > 100) {
            return false;
        }
        if (auto fixed = fixedValues.find(path);
            fixed != fixedValues.end() && !fixed->second.count(value)) {
            return false;
        }
        auto folder = path.substr(0, path.rfind('/'));
        if (isEnd) {
            auto start = number(folder + "/charge_control_start_threshold");
            return !start || *start < value;
        }
        auto end = number(folder + "/charge_control_end_threshold");
        return !end || value < *end;
    }

    // dell-laptop's store: the value it keeps for `value`, absent when refused.
    std::optional<std::int64_t> moved(const std::string& folder, const std::string& name,
                                      std::int64_t value) const {
        if (value < 0 || value > 100) {
            return std::nullopt;
        }
        if (name == "charge_control_start_threshold") {
            value = std::clamp<std::int64_t>(value, 50, 95);
            auto end = number(folder + "/charge_control_end_threshold").value_or(100);
            return end - value < 5 ? end - 5 : value;
        }
        value = std::clamp<std::int64_t>(value, 55, 100);
        auto start = number(folder + "/charge_control_start_threshold").value_or(50);
        return value - start < 5 ? start + 5 : value;
    }

    bool simulated_ = false;
};

}  // namespace orvano
