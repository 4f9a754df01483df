// The window's cost with a month of records: reading every record file and
// building what each page shows (the first frame's work before GTK lays it
// out), and drawing a month's chart into a cairo image surface the size of
// the History page's chart (the redraw under a moving pointer).

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cmath>
#include <filesystem>

#include "OrvanoApp/BatteryView.hpp"
#include "OrvanoApp/ChargersView.hpp"
#include "OrvanoApp/HistoryView.hpp"
#include "OrvanoApp/InsightRecords.hpp"
#include "OrvanoApp/UsageView.hpp"
#include "OrvanoCore/InsightStore.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoWindow/ChargeChart.hpp"

namespace {

using namespace orvano;

const Date now{1'797'033'600};

// A month as the recorder leaves it: a coarse point every 15 minutes with a
// night's gap each day, three hours of recent points, hourly energy buckets
// for thirty days with twenty applications, health readings, chargers.
struct MonthOfRecords {
    LinuxEnv env;
    std::string folder;

    MonthOfRecords() {
        char pattern[] = "/tmp/orvano-window-bench-XXXXXX";
        folder = mkdtemp(pattern);
        InsightStore store(env, folder, true);
        std::vector<ChargePoint> coarse;
        for (double t = now.secondsSince1970 - 30 * 86400.0; t <= now.secondsSince1970; t += 900) {
            if (std::fmod(t, 86400) < 6 * 3600) {
                continue;  // asleep
            }
            const auto percent = static_cast<std::int64_t>(50 + 30 * std::sin(t / 20000));
            coarse.push_back({Date{t}, percent, 31.5, std::optional<double>(65)});
        }
        std::vector<ChargePoint> recent;
        for (double t = now.secondsSince1970 - 10800; t <= now.secondsSince1970; t += 60) {
            recent.push_back({Date{t}, 80, 31.5, std::optional<double>(65)});
        }
        std::vector<EnergyBucket> energy;
        for (double t = now.secondsSince1970 - 30 * 86400.0; t < now.secondsSince1970; t += 3600) {
            EnergyBucket bucket{Date{t}, 3600, {}};
            for (int app = 0; app < 20; ++app) {
                bucket.wh["application-" + std::to_string(app)] = 0.1 * (app + 1);
            }
            energy.push_back(std::move(bucket));
        }
        std::vector<HealthSnapshot> health;
        for (int day = 0; day < 30; ++day) {
            health.push_back({now - day * 86400.0, 92 - day * 0.01, 300 - day / 3});
        }
        std::vector<ChargerRecord> chargers{{"a|65", "USB-C PD 65W", 65, 65, now - 86400, now, 20}};
        store.save(InsightFiles::chargeCoarse, coarse);
        store.save(InsightFiles::chargeRecent, recent);
        store.save(InsightFiles::energy, energy);
        store.save(InsightFiles::health, health);
        store.save(InsightFiles::chargers, chargers);
    }
    ~MonthOfRecords() { std::filesystem::remove_all(folder); }
};

AgentProperties holding() {
    AgentProperties agent;
    agent.limitInForce = 80;
    agent.helperStatus = "holding";
    agent.percent = 80;
    agent.pluggedIn = true;
    return agent;
}

void drawMonth(cairo_surface_t* surface, const ChartModel& model) {
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    ChartLayout layout;
    layout.width = 568;
    layout.height = 280;
    drawChargeChart(cr, model, HistoryWindow::month, layout, ChartColors::light(), now - 3 * 86400,
                    0);
    cairo_destroy(cr);
    cairo_surface_flush(surface);
}

// Everything the window computes before its first frame: the records read and
// decoded, every page's view model, and the chart drawn once.
void BM_FirstFrameModelsWithAMonth(benchmark::State& state) {
    MonthOfRecords month;
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 568, 280);
    for (auto _ : state) {
        const InsightRecords records = loadInsightRecords(month.env, month.folder);
        benchmark::DoNotOptimize(batteryView(holding()));
        const auto model =
            chartModel(HistoryWindow::month, records.recent, records.coarse, now, ChargeSettings{});
        benchmark::DoNotOptimize(healthView(records.health));
        benchmark::DoNotOptimize(usageView(records.energy, records.drains, now, 86400, 54, 0));
        benchmark::DoNotOptimize(chargersView(records.chargers, 0));
        drawMonth(surface, model);
    }
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_FirstFrameModelsWithAMonth)->Unit(benchmark::kMillisecond);

// One redraw of the month's chart (a pointer move).
void BM_DrawMonthChart(benchmark::State& state) {
    MonthOfRecords month;
    const InsightRecords records = loadInsightRecords(month.env, month.folder);
    const auto model =
        chartModel(HistoryWindow::month, records.recent, records.coarse, now, ChargeSettings{});
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 568, 280);
    for (auto _ : state) {
        drawMonth(surface, model);
    }
    state.counters["points"] = static_cast<double>(model.points.size());
    cairo_surface_destroy(surface);
}
BENCHMARK(BM_DrawMonthChart)->Unit(benchmark::kMillisecond);

}  // namespace
