// Adaptive charging played through eight weeks of three routines, beside
// "always 100 %" and a fixed 80 % limit. A simulated battery charges, holds
// and drains in 5-minute steps; the agent's record keeps a point every 15
// minutes for 31 days (the coarse record), and adaptive charging decides
// from that record at every step, as the agent does at its heartbeats.
//
// Prints a Markdown table: per routine and strategy, the share of unplugs
// that find the battery at 95 % or more (over all eight weeks, and from the
// fourth week, once three weeks are learned), and the hours spent above 90 %
// on the adapter.

#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "OrvanoCore/AdaptiveCharging.hpp"

namespace {

using namespace orvano;

constexpr double minute = 60.0;
constexpr double hour = 3600.0;
constexpr double day = 24 * hour;
constexpr double step = 5 * minute;
constexpr double recordStep = 15 * minute;
constexpr double recordKept = 31 * day;
constexpr int weeks = 8;
constexpr int learningWeeks = 3;
// 2026-01-05 00:00 UTC, a Monday; the calendar is UTC.
constexpr double start = 1767571200.0;

// A laptop on a 65 W adapter: fast to 80 %, slower above (the constant-voltage
// end of the charge), and a working day's drain on battery.
constexpr double fastRate = 1.0;    // percent per minute below 80 %
constexpr double slowRate = 0.4;    // percent per minute above 80 %
constexpr double drainRate = 0.08;  // percent per minute on battery

// Whether the laptop is on the adapter at a time, seconds since the start.
using Routine = std::function<bool(double)>;

struct Span {
    double from;
    double to;
};

Routine offDuring(std::vector<Span> spans) {
    return [spans = std::move(spans)](double t) {
        for (const auto& span : spans) {
            if (t >= span.from && t < span.to) {
                return false;
            }
        }
        return true;
    };
}

// Office weekdays: unplugged around 07:50 (a few minutes either way) until
// around 18:00; free weekends at home on the adapter.
Routine office(std::mt19937& random) {
    std::uniform_real_distribution<double> jitter(-10 * minute, 10 * minute);
    std::vector<Span> spans;
    for (int d = 0; d < weeks * 7; ++d) {
        if (d % 7 < 5) {
            spans.push_back({d * day + 7 * hour + 50 * minute + jitter(random),
                             d * day + 18 * hour + jitter(random)});
        }
    }
    return offDuring(spans);
}

// Shift work rotating weekly through early (05:30–14:30), late (13:30–22:30)
// and night (21:30–06:30) shifts, five days a week.
Routine shifts() {
    std::vector<Span> spans;
    const double starts[] = {5.5 * hour, 13.5 * hour, 21.5 * hour};
    for (int d = 0; d < weeks * 7; ++d) {
        if (d % 7 < 5) {
            const double leave = d * day + starts[(d / 7) % 3];
            spans.push_back({leave, leave + 9 * hour});
        }
    }
    return offDuring(spans);
}

// No routine: each day one or two outings starting anywhere from 06:00 to
// 20:00, two to five hours long.
Routine irregular(std::mt19937& random) {
    std::uniform_real_distribution<double> when(6 * hour, 20 * hour);
    std::uniform_real_distribution<double> length(2 * hour, 5 * hour);
    std::uniform_int_distribution<int> count(1, 2);
    std::vector<Span> spans;
    for (int d = 0; d < weeks * 7; ++d) {
        for (int n = count(random); n > 0; --n) {
            const double leave = d * day + when(random);
            spans.push_back({leave, leave + length(random)});
        }
    }
    return offDuring(spans);
}

enum class Strategy { always100, fixed80, adaptive };

struct Outcome {
    int unplugs = 0;
    int full = 0;  // at 95 % or more
    int unplugsLearned = 0;
    int fullLearned = 0;
    double hoursAbove90 = 0;
};

Outcome play(const Routine& plugged, Strategy strategy) {
    const Calendar calendar = Calendar::utc();
    AdaptiveCharger charger;
    std::vector<ChargePoint> record;
    Outcome outcome;
    double percent = 80;
    bool wasPlugged = plugged(0);
    double nextRecord = 0;
    for (double t = 0; t < weeks * 7 * day; t += step) {
        const Date now{start + t};
        const bool on = plugged(t);
        if (wasPlugged && !on) {
            ++outcome.unplugs;
            outcome.full += percent >= 95;
            if (t >= learningWeeks * 7 * day) {
                ++outcome.unplugsLearned;
                outcome.fullLearned += percent >= 95;
            }
        }
        wasPlugged = on;
        if (t >= nextRecord) {
            ChargePoint point{now, static_cast<std::int64_t>(percent), std::nullopt, std::nullopt};
            if (on) {
                point.adapterWatts = 65;
            }
            record.push_back(point);
            while (!record.empty() && now - record.front().date > recordKept) {
                record.erase(record.begin());
            }
            nextRecord += recordStep;
        }
        double target = 80;
        if (strategy == Strategy::always100) {
            target = 100;
        } else if (strategy == Strategy::adaptive) {
            auto status = charger.update({now, true, on, static_cast<std::int64_t>(percent), 80},
                                         record, calendar);
            if (status.releaseLimit) {
                target = 100;
            }
        }
        if (on) {
            if (percent < target) {
                const double rate = percent < 80 ? fastRate : slowRate;
                percent = std::min(target, percent + rate * step / minute);
            }
            if (percent > 90) {
                outcome.hoursAbove90 += step / hour;
            }
        } else {
            percent = std::max(0.0, percent - drainRate * step / minute);
        }
    }
    return outcome;
}

std::string share(int part, int whole) {
    if (whole == 0) {
        return "–";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%d %% (%d of %d)", (part * 100 + whole / 2) / whole, part,
                  whole);
    return text;
}

}  // namespace

int main() {
    std::mt19937 random(20260105);
    const std::pair<const char*, Routine> routines[] = {
        {"Office weekdays, free weekends", office(random)},
        {"Shift work rotating weekly", shifts()},
        {"Irregular", irregular(random)},
    };
    const std::pair<const char*, Strategy> strategies[] = {
        {"Always 100 %", Strategy::always100},
        {"Fixed limit 80 %", Strategy::fixed80},
        {"Adaptive", Strategy::adaptive},
    };
    std::printf(
        "| Routine | Strategy | Unplugs at ≥ 95 %%, 8 weeks | From week 4 | Hours above "
        "90 %% on the adapter |\n|---|---|---|---|---|\n");
    for (const auto& [routineName, routine] : routines) {
        for (const auto& [strategyName, strategy] : strategies) {
            const Outcome outcome = play(routine, strategy);
            std::printf("| %s | %s | %s | %s | %.0f |\n", routineName, strategyName,
                        share(outcome.full, outcome.unplugs).c_str(),
                        share(outcome.fullLearned, outcome.unplugsLearned).c_str(),
                        outcome.hoursAbove90);
        }
    }
    return 0;
}
