// The record commands over a month of records, read from real files: what
// `orvanoctl history --month` and `orvanoctl apps --day` cost, from reading
// the JSON to the finished text.

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "OrvanoCore/InsightStore.hpp"
#include "OrvanoCore/Recorder.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "orvanoctl/InsightCommands.hpp"

namespace {

using namespace orvano;

const Date now{1'797'033'600};

// A month as the recorder leaves it: a coarse point every 15 minutes, three
// hours of recent points, energy buckets every 5 minutes for a day and hourly
// before that, twenty applications.
struct MonthOfRecords {
    LinuxEnv env;
    std::string folder;

    MonthOfRecords() {
        char pattern[] = "/tmp/orvano-history-bench-XXXXXX";
        folder = mkdtemp(pattern);
        InsightStore store(env, folder, true);
        std::vector<ChargePoint> coarse;
        for (double t = now.secondsSince1970 - 31 * 86400.0; t <= now.secondsSince1970; t += 900) {
            const auto percent = static_cast<std::int64_t>(50 + 30 * std::sin(t / 20000));
            coarse.push_back({Date{t}, percent, 31.5, std::optional<double>(65)});
        }
        std::vector<ChargePoint> recent;
        for (double t = now.secondsSince1970 - 10800; t <= now.secondsSince1970; t += 300) {
            recent.push_back({Date{t}, 80, 31.5, std::optional<double>(65)});
        }
        std::vector<EnergyBucket> buckets;
        for (double t = now.secondsSince1970 - 30 * 86400.0; t < now.secondsSince1970;
             t += t < now.secondsSince1970 - 86400 ? 3600 : 300) {
            EnergyBucket bucket{Date{t}, 300, {}};
            for (int app = 0; app < 20; ++app) {
                bucket.wh["application-" + std::to_string(app)] = 0.01 * (app + 1);
            }
            buckets.push_back(std::move(bucket));
        }
        store.save(InsightFiles::chargeCoarse, coarse);
        store.save(InsightFiles::chargeRecent, recent);
        store.save(InsightFiles::energy, buckets);
    }
    ~MonthOfRecords() { std::filesystem::remove_all(folder); }
};

void run(benchmark::State& state, std::vector<std::string_view> words) {
    static MonthOfRecords records;
    words.push_back("--state-dir");
    words.push_back(records.folder);
    auto invocation = parseArguments(words);
    InsightContext context;
    context.now = now;
    context.settings = ChargeSettings{};
    context.capacityWh = 54;
    for (auto _ : state) {
        std::string out;
        std::string err;
        runInsight(*invocation, records.env, context, out, err);
        benchmark::DoNotOptimize(out);
    }
}

void BM_HistoryMonth(benchmark::State& state) {
    run(state, {"history", "--month"});
}
BENCHMARK(BM_HistoryMonth)->Unit(benchmark::kMillisecond);

void BM_AppsDay(benchmark::State& state) {
    run(state, {"apps", "--day"});
}
BENCHMARK(BM_AppsDay)->Unit(benchmark::kMillisecond);

}  // namespace
