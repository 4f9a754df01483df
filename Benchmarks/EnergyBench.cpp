// Energy history costs: thinning a month of one-minute buckets, and turning two
// process samples of a busy machine into watt-hours per application.

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "OrvanoCore/AppEnergyHistory.hpp"

namespace {

using namespace orvano;

constexpr int appsPerBucket = 25;
const Date now{1'773'144'000};

std::vector<std::string> appNames(int count) {
    std::vector<std::string> names;
    for (int i = 0; i < count; ++i) {
        names.push_back("Application " + std::to_string(i));
    }
    return names;
}

// One bucket per minute for `days` days up to `now`, each with 25 apps.
std::vector<EnergyBucket> minuteBuckets(int days) {
    const auto names = appNames(appsPerBucket + 15);
    std::vector<EnergyBucket> buckets;
    const int count = days * 1440;
    buckets.reserve(count);
    for (int i = 0; i < count; ++i) {
        EnergyBucket bucket{now - 60.0 * (count - i), 60, {}};
        for (int app = 0; app < appsPerBucket; ++app) {
            // Rotate which apps appear so hourly buckets collect more than 20.
            const auto& name = names[(app + i) % names.size()];
            bucket.wh[name] = 0.0001 * ((app * 7 + i) % 31 + 1);
        }
        buckets.push_back(std::move(bucket));
    }
    return buckets;
}

void BM_compactBuckets(benchmark::State& state) {
    const auto buckets = minuteBuckets(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        auto compacted = compactBuckets(buckets, now);
        benchmark::DoNotOptimize(compacted.data());
    }
    state.SetComplexityN(static_cast<std::int64_t>(buckets.size()));
    state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(buckets.size()));
}
// 30 days is the real case; the smaller sizes show how the cost grows.
BENCHMARK(BM_compactBuckets)
    ->Arg(2)
    ->Arg(4)
    ->Arg(8)
    ->Arg(15)
    ->Arg(30)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oNLogN);

void BM_energyDeltaWh(benchmark::State& state) {
    const int processes = static_cast<int>(state.range(0));
    const auto names = appNames(300);
    ProcessSample before;
    ProcessSample after;
    for (int pid = 1; pid <= processes; ++pid) {
        const auto& name = names[pid % names.size()];
        const std::uint64_t counter = 1'000'000'000ull * static_cast<std::uint64_t>(pid);
        before[pid * 3] = ProcessEnergy{name, counter};
        // Some processes exit and new ones start between the samples.
        const std::int32_t afterPid = pid % 50 == 0 ? pid * 3 + 1 : pid * 3;
        after[afterPid] = ProcessEnergy{name, counter + 5'000'000ull * (pid % 7)};
    }
    for (auto _ : state) {
        auto deltas = energyDeltaWh(before, after);
        benchmark::DoNotOptimize(deltas.size());
    }
    state.SetItemsProcessed(state.iterations() * processes);
}
BENCHMARK(BM_energyDeltaWh)->Arg(2000)->Unit(benchmark::kMicrosecond);

}  // namespace
