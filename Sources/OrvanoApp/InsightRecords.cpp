#include "OrvanoApp/InsightRecords.hpp"

#include "OrvanoCore/InsightStore.hpp"

namespace orvano {

namespace {

template <class T>
void loadInto(InsightStore& store, std::string_view name, std::vector<T>& out,
              std::vector<std::string>& problems) {
    auto loaded = store.load<T>(name);
    if (loaded) {
        out = std::move(loaded).value();
    } else {
        problems.push_back(loaded.error().description);
    }
}

}  // namespace

InsightRecords loadInsightRecords(Env& env, const std::string& folder) {
    InsightStore store(env, folder, false);
    InsightRecords records;
    loadInto(store, InsightFiles::chargeRecent, records.recent, records.problems);
    loadInto(store, InsightFiles::chargeCoarse, records.coarse, records.problems);
    loadInto(store, InsightFiles::health, records.health, records.problems);
    loadInto(store, InsightFiles::chargers, records.chargers, records.problems);
    loadInto(store, InsightFiles::drains, records.drains, records.problems);
    // Root sees every application; anyone else their own, and other users'
    // together as one row.
    if (auto energy = loadEnergyView(store, static_cast<OwnerId>(env.currentUid()))) {
        records.energy = std::move(energy).value();
    } else {
        records.problems.push_back(energy.error().description);
    }
    return records;
}

}  // namespace orvano
