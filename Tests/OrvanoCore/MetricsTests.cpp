/*
 * Tests formatMetrics, which writes MetricsFigures as Prometheus text. Each family has HELP and
 * TYPE lines, and families whose figure is absent are left out. Also tests escapeLabelValue and
 * the JSON round trip of MetricsCounters. One test passes the output to promtool when that tool is
 * installed.
 */
#include "OrvanoCore/Metrics.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace orvano {
namespace {

// Figures for a laptop holding charge at its limit. Health is 5100/5800, which must print in full
// as 0.8793103448275862 rather than rounded.
MetricsFigures holdingLaptop() {
    MetricsFigures figures;
    figures.chargeRatio = 0.62;
    figures.healthRatio = 5100.0 / 5800.0;
    figures.cycleCount = 143;
    figures.limitRatio = 0.8;
    figures.controlHeld = true;
    figures.method = "charge_behaviour";
    figures.helperStatus = "holding";
    figures.heldAtLimitSeconds = 3600.5;
    figures.handBacks = 2;
    return figures;
}

TEST(Metrics, HoldingLaptop) {
    // Families come in a fixed order. The string figures become labels on _info gauges valued 1,
    // and both counters end in _total.
    EXPECT_EQ(formatMetrics(holdingLaptop()),
              R"(# HELP orvano_battery_charge_ratio The battery's charge, 0 to 1.
# TYPE orvano_battery_charge_ratio gauge
orvano_battery_charge_ratio 0.62
# HELP orvano_battery_health_ratio The battery's full-charge capacity over its design capacity.
# TYPE orvano_battery_health_ratio gauge
orvano_battery_health_ratio 0.8793103448275862
# HELP orvano_battery_cycles The battery's charge cycles, as its gauge counts them.
# TYPE orvano_battery_cycles gauge
orvano_battery_cycles 143
# HELP orvano_charge_limit_ratio The charge limit the helper holds, 0 to 1.
# TYPE orvano_charge_limit_ratio gauge
orvano_charge_limit_ratio 0.8
# HELP orvano_control_held Whether the helper holds the agent's charge settings (1) or not (0).
# TYPE orvano_control_held gauge
orvano_control_held 1
# HELP orvano_control_method_info How this machine's charging is controlled.
# TYPE orvano_control_method_info gauge
orvano_control_method_info{method="charge_behaviour"} 1
# HELP orvano_helper_status_info The helper's status as it last answered.
# TYPE orvano_helper_status_info gauge
orvano_helper_status_info{status="holding"} 1
# HELP orvano_held_at_limit_seconds_total Time the helper spent holding the charge at the limit.
# TYPE orvano_held_at_limit_seconds_total counter
orvano_held_at_limit_seconds_total 3600.5
# HELP orvano_hand_backs_total Times charging control went back to the system after being held.
# TYPE orvano_hand_backs_total counter
orvano_hand_backs_total 2
)");
}

TEST(Metrics, AbsentFiguresLeaveTheirFamilyOut) {
    // A default MetricsFigures leaves the optional figures absent. control_held still appears, as
    // 0, alongside the method and status labels.
    MetricsFigures figures;  // no battery, no helper
    figures.method = "none";
    figures.helperStatus = "unreachable";
    std::string text = formatMetrics(figures);
    for (const char* absent :
         {"orvano_battery_charge_ratio", "orvano_battery_health_ratio", "orvano_battery_cycles",
          "orvano_charge_limit_ratio", "orvano_adaptive_full_by_timestamp_seconds"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
    EXPECT_NE(text.find("orvano_control_held 0\n"), std::string::npos);
    EXPECT_NE(text.find("orvano_helper_status_info{status=\"unreachable\"} 1\n"),
              std::string::npos);
}

TEST(Metrics, AdaptiveFullByKeepsEverySecond) {
    // Returns the number written after the adaptive full-by family name, or -1 when that family is
    // missing.
    auto value = [](double fullBy) {
        MetricsFigures figures = holdingLaptop();
        figures.adaptiveFullBy = fullBy;
        const std::string text = formatMetrics(figures);
        const std::string name = "\norvano_adaptive_full_by_timestamp_seconds ";
        const auto at = text.find(name);
        return at == std::string::npos ? -1.0
                                       : std::strtod(text.c_str() + at + name.size(), nullptr);
    };
    // Two consecutive ten-digit timestamps must print apart, so the value keeps all its digits.
    EXPECT_EQ(value(1770104100), 1770104100.0);
    EXPECT_EQ(value(1770104101), 1770104101.0);
    // Zero is written out; only an absent value leaves the family out.
    EXPECT_EQ(value(0), 0.0);  // on, nothing planned
}

TEST(Metrics, LabelValuesEscaped) {
    struct Case {
        const char* value;
        const char* escaped;
    };
    for (const auto& c : std::vector<Case>{
             {"plain", "plain"},
             {R"(a"b)", R"(a\"b)"},
             {R"(back\slash)", R"(back\\slash)"},
             {"two\nlines", R"(two\nlines)"},
         }) {
        EXPECT_EQ(escapeLabelValue(c.value), c.escaped);
    }
}

// Prometheus' own checker, where the Debian package is installed.
TEST(Metrics, PromtoolAcceptsTheFile) {
    const char* promtool = "/usr/bin/promtool";
    // The binary's existence is probed by opening it; without it the test is skipped.
    if (std::FILE* file = std::fopen(promtool, "r")) {
        std::fclose(file);
    } else {
        GTEST_SKIP() << "promtool is not installed (Debian package prometheus)";
    }
    MetricsFigures figures = holdingLaptop();
    // A status holding a quote, a backslash and a newline checks that escaped labels still pass
    // promtool.
    figures.helperStatus = "odd \"status\"\\\n";
    const std::string path = ::testing::TempDir() + "orvano-metrics-test.prom";
    std::ofstream(path) << formatMetrics(figures);
    // Lint problems and parse errors both make promtool exit non-zero.
    const std::string command =
        std::string(promtool) + " check metrics < " + path + " > " + path + ".out 2>&1";
    int status = std::system(command.c_str());
    std::ifstream outFile(path + ".out");
    std::string output((std::istreambuf_iterator<char>(outFile)), std::istreambuf_iterator<char>());
    EXPECT_EQ(status, 0) << output;
    // Both temporary files are removed after the output is read.
    std::remove(path.c_str());
    std::remove((path + ".out").c_str());
}

TEST(Metrics, CountersRoundTrip) {
    // Counters of 12.5 and 3 must come back equal after encoding to JSON text and decoding.
    MetricsCounters counters{12.5, 3};
    auto text = encodeJson(counters);
    ASSERT_TRUE(text);
    EXPECT_EQ(decodeJsonText<MetricsCounters>(*text).value(), counters);
}

}  // namespace
}  // namespace orvano
