// What the History, Usage and Chargers pages show for the recorded day in
// Tests/Data/insight/state (2026-12-12 UTC: a short evening on battery, seven
// hours asleep, a morning on battery, the adapter from noon, held at 80 %).

#include <gtest/gtest.h>

#include "OrvanoApp/ChargersView.hpp"
#include "OrvanoApp/HistoryView.hpp"
#include "OrvanoApp/InsightRecords.hpp"
#include "OrvanoApp/UsageView.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

const Date dayStart{1'797'033'600};  // 2026-12-12 00:00 UTC
// The window's end, one day after dayStart.
const Date dayEnd = dayStart + 86400;

// Loads the recorded state from the test data folder through the real LinuxEnv. If any file is
// damaged, setup fails and shows the first problem.
class RecordedDay : public ::testing::Test {
  protected:
    void SetUp() override {
        LinuxEnv env;
        records = loadInsightRecords(env, std::string(ORVANO_TEST_DATA) + "/insight/state");
        ASSERT_TRUE(records.problems.empty()) << records.problems.front();
    }
    InsightRecords records;
};

TEST_F(RecordedDay, DayChartHasTheNightAsAGapAndTheLimitBand) {
    const auto model =
        chartModel(HistoryWindow::day, records.recent, records.coarse, dayEnd, ChargeSettings{});
    EXPECT_EQ(model.start, dayStart);
    EXPECT_EQ(model.end, dayEnd);
    ASSERT_FALSE(model.points.empty());
    EXPECT_EQ(model.points.back().percent, 80);
    // The single gap runs from dayStart + 1800 to dayStart + 27000, 00:30 to 07:30, the time
    // asleep.
    EXPECT_EQ(model.gaps, (std::vector<TimeSpan>{{dayStart + 1800, dayStart + 27000}}));
    ASSERT_TRUE(model.band);
    // Default ChargeSettings give a band from 77 to 80.
    EXPECT_EQ(*model.band, (std::pair<std::int64_t, std::int64_t>{77, 80}));
}

TEST_F(RecordedDay, BandAndTrailingGap) {
    ChargeSettings travel;
    travel.limit = 100;
    // A limit of 100 draws no band, and neither do settings that are missing.
    EXPECT_FALSE(
        chartModel(HistoryWindow::day, records.recent, records.coarse, dayEnd, travel).band);
    EXPECT_FALSE(
        chartModel(HistoryWindow::day, records.recent, records.coarse, dayEnd, std::nullopt).band);
    // Two hours later with nothing recorded: a gap from the last point to now.
    const auto later =
        chartModel(HistoryWindow::day, records.recent, records.coarse, dayEnd + 7200, std::nullopt);
    // (The night now lies before the window's first point.)
    EXPECT_EQ(later.gaps, (std::vector<TimeSpan>{{later.points.back().date, dayEnd + 7200}}));
    // The week and the month are drawn from the coarse list.
    const auto week =
        chartModel(HistoryWindow::week, records.recent, records.coarse, dayEnd, std::nullopt);
    // The week window takes one point per coarse record.
    EXPECT_EQ(week.points.size(), records.coarse.size());
}

TEST_F(RecordedDay, ReadingUnderThePointer) {
    const auto model =
        chartModel(HistoryWindow::day, records.recent, records.coarse, dayEnd, std::nullopt);
    struct Case {
        const char* name;
        Date when;
        std::optional<std::int64_t> percent;
    };
    // pointAt gives no point inside a gap, after now, or before the window starts.
    const Case cases[] = {
        {"at the first point", dayStart, 90},
        {"asleep", dayStart + 4 * 3600, std::nullopt},
        {"the morning on battery", dayStart + 10 * 3600, 54},
        {"held in the evening", dayStart + 20 * 3600, 80},
        {"after now", dayEnd + 60, std::nullopt},
        {"before the window", dayStart - 60, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto point = pointAt(model, c.when);
        EXPECT_EQ(point ? std::optional(point->percent) : std::nullopt, c.percent) << c.name;
    }
    ChargePoint point;
    point.date = dayStart + 14 * 3600 + 5 * 60;
    point.percent = 80;
    // At offset 0 the time is 14:05. The 3600 s offset moves it to 15:05, and the week window adds
    // the day.
    EXPECT_EQ(pointText(point, HistoryWindow::day, 0), "80\u202F% at 14:05");
    EXPECT_EQ(pointText(point, HistoryWindow::week, 3600), "80\u202F% on Sat 12 Dec, 15:05");

    // "Now" only while the last record is recent: a stopped recorder leaves
    // an old value behind.
    EXPECT_EQ(latestText(point, point.date + 45 * 60, 0), "Now 80\u202F%");
    EXPECT_EQ(latestText(point, point.date + 6 * 3600, 0),
              "Last recorded 80\u202F% on Sat 12 Dec, 14:05");
}

TEST_F(RecordedDay, HealthAsTheCommandsTellIt) {
    // 11.8 points above 80 at 0.6 points a month is about 20 months.
    const HealthView view = healthView(records.health);
    EXPECT_EQ(view.health, "91.8\u202F%");
    EXPECT_EQ(view.cycles, "312");
    EXPECT_EQ(view.forecast, "About 20 months until health reaches 80\u202F%");
    EXPECT_EQ(view.trend, "−0.6 points a month (4 readings over 61 days)");

    // With no readings the figure is a dash. A single reading gives neither a trend nor a
    // forecast.
    EXPECT_EQ(healthView({}).health, "—");
    EXPECT_EQ(healthView({records.health.front()}).trend, "One reading so far");
    EXPECT_EQ(healthView({records.health.front()}).forecast,
              "Still learning: it needs 3 readings over at least 14 days");
}

TEST_F(RecordedDay, ApplicationsByEnergyWithBars) {
    // The fifth argument, 54, is the capacity the shares use: 37.9 / 54 ≈ 70 % of a full battery.
    // Spread over 16 h 55 min, that is about 4 % an hour.
    const UsageView view = usageView(records.energy, records.drains, dayEnd, 86400, 54, 0);
    ASSERT_EQ(view.apps.size(), 4u);
    EXPECT_EQ(view.apps[0].name, "Linux system");
    // Bars are scaled to the largest app, so the first row is 1.0 and firefox gets 21.4 / 37.9.
    EXPECT_DOUBLE_EQ(view.apps[0].fraction, 1.0);
    EXPECT_EQ(view.apps[0].energy, "37.9 Wh");
    EXPECT_EQ(view.apps[0].impact, "High");
    EXPECT_EQ(view.apps[0].battery, "70% of a full battery, ≈ 4% battery per hour");
    EXPECT_EQ(view.apps[1].name, "firefox");
    EXPECT_NEAR(view.apps[1].fraction, 21.4 / 37.9, 0.01);
    EXPECT_EQ(view.apps[3].impact, "Very low");
    EXPECT_NE(view.explanation.find("16 h 55 min"), std::string::npos) << view.explanation;

    // Without a capacity there is no battery share; an hour shows less.
    EXPECT_EQ(usageView(records.energy, {}, dayEnd, 86400, std::nullopt, 0).apps[0].battery, "");
    const UsageView empty = usageView({}, {}, dayEnd, 86400, 54, 0);
    EXPECT_TRUE(empty.apps.empty());
    EXPECT_EQ(empty.explanation, "No application energy recorded in this period.");
    EXPECT_EQ(empty.drainsEmpty, "No loss of charge while asleep recorded.");
}

TEST_F(RecordedDay, SleepDrainReports) {
    const UsageView view = usageView(records.energy, records.drains, dayEnd, 86400, 54, 0);
    // 10 points over 7 h is about 1.4 % an hour. No app is named, so the system is suggested.
    ASSERT_EQ(view.drains.size(), 1u);
    EXPECT_EQ(view.drains[0].when, "Sat 12 Dec, 00:30 – 07:30");
    EXPECT_EQ(view.drains[0].message,
              "Battery dropped 10% while asleep (7 h, about 1.4% an hour). No single app stood "
              "out — likely system tasks.");
    EXPECT_EQ(view.drainsEmpty, "");
}

TEST_F(RecordedDay, ChargersWithVerdicts) {
    ChargersView view = chargersView(records.chargers, 0);
    ASSERT_EQ(view.rows.size(), 1u);
    EXPECT_EQ(view.rows[0].name, "USB-C PD 65W");
    EXPECT_EQ(view.rows[0].details, "65 W rated · offers up to 65 W · connected once");
    EXPECT_EQ(view.rows[0].lastSeen, "Last seen Sat 12 Dec 2026, 12:01");
    EXPECT_EQ(view.rows[0].verdict, "Full speed");
    EXPECT_FALSE(view.rows[0].slow);

    // A copy of the recorded charger with a new id, 20 W, no offer figure, three connections and
    // an hour newer.
    auto slow = records.chargers.front();
    slow.id = "Travel|20";
    slow.name = "<i>Travel</i>";
    slow.bestWatts = 20;
    slow.maxOfferWatts.reset();
    slow.timesConnected = 3;
    slow.lastSeen = slow.lastSeen + 3600;
    view = chargersView({records.chargers.front(), slow}, 0);
    ASSERT_EQ(view.rows.size(), 2u);
    EXPECT_EQ(view.rows[0].name, "<i>Travel</i>");  // newest first, the name as written
    // With no maxOfferWatts, the offer part is left out of the details.
    EXPECT_EQ(view.rows[0].details, "20 W rated · connected 3 times");
    // 20 W is under the 30 W line, so the charger is slow.
    EXPECT_EQ(view.rows[0].verdict, "Slow (under 30 W)");
    EXPECT_TRUE(view.rows[0].slow);
    EXPECT_EQ(chargersView({}, 0).empty, "No charger recorded yet.");
}

// A point with only a date and a percent set.
ChargePoint at(Date when, std::int64_t percent) {
    ChargePoint point;
    point.date = when;
    point.percent = percent;
    return point;
}

// A day every quarter hour: 90 % falling to 88 % by 00:30, asleep until
// 07:30, down from 78 % to 40 % by noon, then on the adapter held at 80 %.
std::vector<ChargePoint> quarterHours() {
    std::vector<ChargePoint> points;
    // 90, 89 and 88 % at 00:00, 00:15 and 00:30.
    for (int i = 0; i <= 2; ++i) {
        points.push_back(at(dayStart + i * 900, 90 - i));
    }
    for (int i = 0; i <= 18; ++i) {
        // Nineteen points from 07:30 to 12:00. Integer division takes 78 down to 40 at i = 18.
        points.push_back(at(dayStart + 7.5 * 3600 + i * 900, 78 - i * 38 / 18));
    }
    // Every quarter hour from 12:15 to 23:45 at 80 %.
    for (Date t = dayStart + 12.25 * 3600; t < dayEnd; t = t + 900) {
        points.push_back(at(t, 80));
    }
    return points;
}

TEST(HistorySummary, WhatThePeriodHeldInOneSentence) {
    struct Case {
        const char* name;
        HistoryWindow window;
        std::vector<ChargePoint> points;
        Date now;
        double offset;
        const char* summary;
    };
    // The offset moves every clock time by an hour. With now an hour late, the window starts at
    // 01:00, the points before 00:30 fall out, the top is 80, and no hold is named.
    const Case cases[] = {
        {"the day", HistoryWindow::day, quarterHours(), dayEnd, 0,
         "Between 40\u202F% and 90\u202F% over the last day; held at 80\u202F% since 12:15; "
         "no record 00:30–07:30"},
        {"an hour east", HistoryWindow::day, quarterHours(), dayEnd, 3600,
         "Between 40\u202F% and 90\u202F% over the last day; held at 80\u202F% since 13:15; "
         "no record 01:30–08:30"},
        // An hour after the last record it holds nothing any more.
        {"the recorder stopped", HistoryWindow::day, quarterHours(), dayEnd + 3600, 0,
         "Between 40\u202F% and 80\u202F% over the last day; no record since 23:45"},
        {"one level all along",
         HistoryWindow::day,
         {at(dayEnd - 1800, 80), at(dayEnd - 900, 80)},
         dayEnd,
         0,
         "At 80\u202F% over the last day"},
        {"nothing", HistoryWindow::week, {}, dayEnd, 0, "Nothing recorded over the last week"},
    };
    for (const auto& c : cases) {
        const auto model = chartModel(c.window, {}, c.points, c.now, std::nullopt);
        EXPECT_EQ(periodSummary(model, c.window, c.offset), c.summary) << c.name;
    }
    // Many stretches without a record: three are named.
    std::vector<ChargePoint> broken;
    // Points at 00:00, 04:00 … 20:00. That leaves five gaps between them and one from 20:00 to
    // now: three are named and three counted.
    for (int i = 0; i < 6; ++i) {
        broken.push_back(at(dayStart + i * 4 * 3600, 50 + i));
    }
    const auto model = chartModel(HistoryWindow::day, {}, broken, dayEnd, std::nullopt);
    EXPECT_EQ(periodSummary(model, HistoryWindow::day, 0),
              "Between 50\u202F% and 55\u202F% over the last day; no record 00:00–04:00; no "
              "record 04:00–08:00; no record 08:00–12:00; 3 more stretches without a record");
}

TEST(HistoryFigures, TheChargeAndHowFastItMoves) {
    const Date now = dayEnd;
    struct Case {
        const char* name;
        std::vector<ChargePoint> recent;
        HistoryFigures figures;
    };
    // Rates come from the last half hour only. 70→78 over 30 min is 16 an hour, 80→77 over 29 min
    // is about 6, and 80→81 over 20 min is 3. Less than ten minutes of records gives no rate, and
    // records 90 minutes old give no figures.
    const Case cases[] = {
        {"charging",
         {at(now - 1800, 70), at(now - 900, 74), at(now, 78)},
         {"78\u202F%", "Rising 16\u202F% an hour"}},
        {"on battery",
         {at(now - 1800, 80), at(now - 60, 77)},
         {"77\u202F%", "Falling 6\u202F% an hour"}},
        {"held", {at(now - 1800, 80), at(now - 60, 80)}, {"80\u202F%", "Steady"}},
        // Only the last half hour counts: an hour ago it was far lower.
        {"the look-back",
         {at(now - 3600, 20), at(now - 1200, 80), at(now, 81)},
         {"81\u202F%", "Rising 3\u202F% an hour"}},
        {"under ten minutes of records", {at(now - 300, 60), at(now, 61)}, {"61\u202F%", "—"}},
        {"one record", {at(now - 60, 61)}, {"61\u202F%", "—"}},
        {"old records say nothing of now", {at(now - 7200, 50), at(now - 5400, 60)}, {"—", "—"}},
        {"nothing", {}, {"—", "—"}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(historyFigures(c.recent, now), c.figures) << c.name;
    }
}

TEST(InsightRecords, AChangedFileIsReadAloneAndADamagedOneNamed) {
    FakeEnv env;
    env.directories.insert("/state");
    env.files["/state/chargers.json"] = "[]";
    env.files["/state/health.json"] = R"([{"date":1791849600,"healthPercent":93.0,"cycles":290}])";
    InsightRecords records = loadInsightRecords(env, "/state");
    ASSERT_TRUE(records.problems.empty());

    // health.json is damaged now, but only chargers.json is said to change:
    // the health read before stays, the damaged charger file is named.
    env.files["/state/health.json"] = "{";
    env.files["/state/chargers.json"] = "[{\"id\":1}]";
    // Only chargers.json is read again. The health records loaded before are kept even though
    // health.json is damaged now.
    EXPECT_TRUE(reloadInsightRecord(records, env, "/state", "chargers.json"));
    EXPECT_EQ(records.health.size(), 1u);
    EXPECT_TRUE(records.unreadableFile("chargers.json"));
    EXPECT_FALSE(records.unreadableFile("health.json"));
    ASSERT_EQ(records.problems.size(), 1u);
    EXPECT_NE(records.problems[0].find("/state/chargers.json"), std::string::npos);

    // Mended, it reads again and the problem goes.
    env.files["/state/chargers.json"] = "[]";
    // Once the file reads cleanly, its problem is dropped.
    EXPECT_TRUE(reloadInsightRecord(records, env, "/state", "chargers.json"));
    EXPECT_TRUE(records.problems.empty());
    // Files that are no records (the agent's settings, a temporary file
    // being written) read nothing.
    EXPECT_FALSE(reloadInsightRecord(records, env, "/state", "settings.json"));
    EXPECT_FALSE(reloadInsightRecord(records, env, "/state", ".health.json.tmp"));
    EXPECT_EQ(records.health.size(), 1u);
}

TEST(InsightRecords, ADamagedFileIsNamedAndTheOthersStillLoad) {
    FakeEnv env;
    env.directories.insert("/state");
    // An id given as a number does not load: chargers stays empty and the file is named.
    // health.json still loads.
    env.files["/state/chargers.json"] = "[{\"id\":1}]";
    env.files["/state/health.json"] = R"([{"date":1791849600,"healthPercent":93.0,"cycles":290}])";
    const InsightRecords records = loadInsightRecords(env, "/state");
    ASSERT_EQ(records.problems.size(), 1u);
    EXPECT_NE(records.problems[0].find("/state/chargers.json"), std::string::npos);
    EXPECT_EQ(records.health.size(), 1u);
    EXPECT_TRUE(records.chargers.empty());
}

}  // namespace
}  // namespace orvano
