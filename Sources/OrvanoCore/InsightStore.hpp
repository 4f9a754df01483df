#pragma once

// The battery-insight records on disk: one JSON file per kind in a state
// folder (the agent's /var/lib/orvano), each a compact array written by atomic
// replace and bounded in length by the recorder. The application energy names
// every user's applications, so it is root's alone, and each user gets a view
// of their own (InsightFiles::energyViewName); the other records are
// everyone's.
//
// The agent reads with setAside on: a file that exists but cannot be read or
// decoded is copied under a new name (NAME.unreadable-<seconds>, replacing any
// older copy of that kind), removed, logged once, and recording starts a
// fresh list, so nothing is lost silently, nothing stops, and the folder does
// not fill. The
// commands read with setAside off and report the file's error instead: they
// run as the user and must not touch the agent's files.

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/JsonCoding.hpp"
#include "OrvanoCore/Result.hpp"

namespace orvano {

namespace InsightFiles {
inline constexpr std::string_view defaultFolder = "/var/lib/orvano";
inline constexpr std::string_view chargeRecent = "charge-recent.json";  // ChargePoint[]
inline constexpr std::string_view chargeCoarse = "charge-coarse.json";  // ChargePoint[]
inline constexpr std::string_view health = "health.json";               // HealthSnapshot[]
inline constexpr std::string_view chargers = "chargers.json";           // ChargerRecord[]
inline constexpr std::string_view sleep = "sleep.json";                 // SleepSnapshot[] (0 or 1)
inline constexpr std::string_view drains = "drains.json";               // DrainEvent[]
// Every owner's applications: root's alone.
inline constexpr std::string_view energy = "energy.json";  // EnergyBucket[]
// What one user may see of it (readerView), readable by root and that user
// alone: "energy-<uid>.json".
inline constexpr std::string_view energyViewPrefix = "energy-";
std::string energyViewName(OwnerId owner);
// A record file larger than this is not read at all: the recorder keeps every
// list far below it, so a bigger file is damage, not history.
inline constexpr std::size_t maximumBytes = 8 * 1024 * 1024;
}  // namespace InsightFiles

class InsightStore {
  public:
    InsightStore(Env& env, std::string folder, bool setAside);

    const std::string& folder() const { return folder_; }
    std::string path(std::string_view name) const;

    // The list in `name`; empty when the file does not exist. An unreadable
    // file is an error without setAside, and an empty list (after setting it
    // aside) with it.
    template <class T>
    Result<std::vector<T>> load(std::string_view name) {
        auto text = readText(name);
        if (!text) {
            return text.error();
        }
        if (!*text) {
            return std::vector<T>{};
        }
        auto decoded = decodeJsonText<std::vector<T>>(**text);
        if (decoded) {
            return std::move(decoded).value();
        }
        return unreadable<std::vector<T>>(name, **text, decoded.error());
    }

    // Writes the list as one compact array; false (after one log line) when
    // the file could not be replaced. InsightFiles::energy is written for
    // root alone; with `reader`, the file is root's and that user's alone.
    template <class T>
    bool save(std::string_view name, const std::vector<T>& records,
              std::optional<OwnerId> reader = std::nullopt) {
        auto text = dumpJson(toJson(records));
        if (!text) {
            env_.log("Orvano agent: cannot encode " + path(name) + ": " + text.error().description);
            return false;
        }
        return write(name, *text, reader);
    }

    // The names in the folder; empty when it cannot be listed.
    std::vector<std::string> names();
    void remove(std::string_view name);

    // Called with the path after each successful save (the Linux side makes
    // the file readable by every user there).
    std::function<void(const std::string& path)> onSaved;

  private:
    // The file's text, absent when it does not exist.
    Result<std::optional<std::string>> readText(std::string_view name);
    void setAside(std::string_view name, const std::string& contents, const Error& why);
    bool write(std::string_view name, const std::string& text, std::optional<OwnerId> reader);
    // A file that is not everyone's to read.
    static bool isPrivate(std::string_view name);

    template <class T>
    Result<T> unreadable(std::string_view name, const std::string& contents, const Error& why) {
        if (!setAside_) {
            return Error{path(name) + ": " + why.description};
        }
        setAside(name, contents, why);
        return T{};
    }

    Env& env_;
    std::string folder_;
    bool setAside_;
};

// The application energy `reader` may see: root the whole record through
// readerView, any other user their own view (empty until the agent wrote
// one). Names are not made inert here.
Result<std::vector<EnergyBucket>> loadEnergyView(InsightStore& store, OwnerId reader);

}  // namespace orvano
