/*
 * Loads the agent's insight record files into InsightRecords through an InsightStore opened with
 * its third argument false. Each file's read either replaces its list and clears that file's entry
 * in unreadable, or empties the list and stores the store's message, so one bad file doesn't stop
 * the others. loadInsightRecords reads every record file, and reloadInsightRecord reads one file
 * again by name. After either, listProblems rebuilds problems from unreadable.
 */
#include "OrvanoApp/InsightRecords.hpp"

#include "OrvanoCore/InsightStore.hpp"

namespace orvano {

namespace {

// On success the list is replaced and any earlier failure for this file is forgotten. On failure
// the list is emptied, so stale data from an earlier read is never shown.
template <class T>
void loadInto(InsightStore& store, std::string_view name, std::vector<T>& out,
              InsightRecords& records) {
    auto loaded = store.load<T>(name);
    if (loaded) {
        out = std::move(loaded).value();
        records.unreadable.erase(std::string(name));
    } else {
        out.clear();
        records.unreadable[std::string(name)] = loaded.error().description;
    }
}

// problems follows the map's order, which is sorted by file name, not by load order.
void listProblems(InsightRecords& records) {
    records.problems.clear();
    for (const auto& [file, sentence] : records.unreadable) {
        records.problems.push_back(sentence);
    }
}

// The application energy `reader` may see: root the whole record, anyone
// else their own applications and other users' together as one row.
void loadEnergy(InsightStore& store, OwnerId reader, InsightRecords& records) {
    const auto name = std::string(InsightFiles::energy);
    // Energy goes through loadEnergyView with the reader, not through a plain load, so what is
    // shown depends on who reads it.
    if (auto energy = loadEnergyView(store, reader)) {
        records.energy = std::move(energy).value();
        records.unreadable.erase(name);
    } else {
        records.energy.clear();
        records.unreadable[name] = energy.error().description;
    }
}

// Reads `file` into its list; false when it is no record file.
bool loadFile(InsightStore& store, std::string_view file, OwnerId reader, InsightRecords& records) {
    if (file == InsightFiles::chargeRecent) {
        loadInto(store, file, records.recent, records);
    } else if (file == InsightFiles::chargeCoarse) {
        loadInto(store, file, records.coarse, records);
    } else if (file == InsightFiles::health) {
        loadInto(store, file, records.health, records);
    } else if (file == InsightFiles::chargers) {
        loadInto(store, file, records.chargers, records);
    } else if (file == InsightFiles::drains) {
        loadInto(store, file, records.drains, records);
    } else if (file == InsightFiles::energy || file.starts_with(InsightFiles::energyViewPrefix)) {
        loadEnergy(store, reader, records);
    } else {
        return false;
    }
    return true;
}

// These are the files loaded at start-up, in this order.
constexpr std::string_view recordFiles[] = {InsightFiles::chargeRecent, InsightFiles::chargeCoarse,
                                            InsightFiles::health,       InsightFiles::chargers,
                                            InsightFiles::drains,       InsightFiles::energy};

}  // namespace

bool InsightRecords::unreadableFile(std::string_view file) const {
    return unreadable.count(std::string(file)) > 0;
}

InsightRecords loadInsightRecords(Env& env, const std::string& folder) {
    InsightStore store(env, folder, false);
    InsightRecords records;
    // The current uid is the reader whose view of the energy record is loaded.
    const auto reader = static_cast<OwnerId>(env.currentUid());
    for (auto file : recordFiles) {
        loadFile(store, file, reader, records);
    }
    listProblems(records);
    return records;
}

bool reloadInsightRecord(InsightRecords& records, Env& env, const std::string& folder,
                         std::string_view file) {
    InsightStore store(env, folder, false);
    // An unknown name returns before listProblems, so records are left untouched.
    if (!loadFile(store, file, static_cast<OwnerId>(env.currentUid()), records)) {
        return false;
    }
    listProblems(records);
    return true;
}

}  // namespace orvano
