// Battery-insight computations the application runs on its own timer.

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

#include "OrvanoCore/Forecast.hpp"
#include "OrvanoCore/Schedule.hpp"

namespace orvano {
namespace {

// Fifty rules with spread-out times: hour (i·7) mod 24 and minute (i·13) mod 60, so rule 3 fires
// at 21:39. A weekday d is left out when i + d is divisible by 3. Among the seven consecutive sums
// that drops two or three days, so each rule keeps four or five. Actions cycle through four
// values, and the last field is false for rules 9, 19, 29, 39 and 49.
std::vector<ScheduleRule> fiftyRules() {
    std::vector<ScheduleRule> rules;
    for (std::int64_t i = 0; i < 50; ++i) {
        std::set<std::int64_t> weekdays;
        for (std::int64_t d = 1; d <= 7; ++d) {
            if ((i + d) % 3 != 0) {
                weekdays.insert(d);
            }
        }
        rules.push_back(ScheduleRule{UUID::random(), (i * 7) % 24, (i * 13) % 60, weekdays,
                                     static_cast<ScheduleAction>(i % 4), i % 10 != 9});
    }
    return rules;
}

void dueRulesOneYear(benchmark::State& state) {
    const auto rules = fiftyRules();
    // Falls back to UTC where the Europe/Berlin zone cannot be loaded, and the figures then
    // include no daylight-saving transitions.
    const Calendar calendar = Calendar::named("Europe/Berlin").value_or(Calendar::utc());
    const Date from{1'704'067'200.0};  // 2024-01-01T00:00:00Z
    const Date to = from + 366 * 86400.0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(dueRules(rules, from, to, calendar));
    }
}
BENCHMARK(dueRulesOneYear);

// The application's usual call: the span since its previous check.
void dueRulesTwentyMinutes(benchmark::State& state) {
    const auto rules = fiftyRules();
    const Calendar calendar = Calendar::named("Europe/Berlin").value_or(Calendar::utc());
    const Date from{1'711'846'800.0};  // 2024-03-31T01:00:00Z, the spring clock change
    for (auto _ : state) {
        benchmark::DoNotOptimize(dueRules(rules, from, from + 1200.0, calendar));
    }
}
BENCHMARK(dueRulesTwentyMinutes);

void healthForecastThousandSnapshots(benchmark::State& state) {
    std::vector<HealthSnapshot> snapshots;
    for (int i = 0; i < 1000; ++i) {
        // Daily readings, slowly declining with a little noise, stored out of order.
        const int dayIndex = (i * 379) % 1000;
        snapshots.push_back(HealthSnapshot{Date{1'600'000'000.0 + dayIndex * 86400.0},
                                           100.0 - dayIndex * 0.01 + std::sin(i) * 0.3, i});
    }
    for (auto _ : state) {
        benchmark::DoNotOptimize(healthForecast(80, snapshots));
    }
}
BENCHMARK(healthForecastThousandSnapshots);

}  // namespace
}  // namespace orvano
