/*
 * Drives a Recorder with hand-made battery samples through an InsightStore that writes into a
 * FakeEnv's in-memory folder, then reads the files back to check what was recorded. onSample feeds
 * charge history, daily health, charger arrivals and energy shares for each interval. onWillSleep
 * writes the open energy bucket and a sleep snapshot; onWake turns a large enough drop since that
 * snapshot into a drain event and clears it. The tests cover thinning of the history, sharing
 * energy by CPU ticks and by owner, refusing intervals that cannot be trusted, setting aside
 * unreadable files, and keeping names and file sizes bounded whatever names processes carry.
 */
#include "OrvanoCore/Recorder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "OrvanoCore/Drain.hpp"
#include "OrvanoCore/Forecast.hpp"
#include "OrvanoCore/HistoryRange.hpp"
#include "OrvanoCore/InertText.hpp"
#include "OrvanoCore/Text.hpp"
#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

// 1 Wh is 3600 J, that is 3.6e12 nanojoules; this converts the Wh figures to the nanojoule
// counters.
constexpr double njPerWh = 3.6e12;
const std::string folder = "/var/lib/orvano";

// A recorder over an in-memory state folder, driven by hand-made samples.
struct Bench {
    // Files, directories, readers, writes, log lines and the wall clock all live in memory, so
    // each Bench starts from an empty state.
    FakeEnv env;
    // Built with true, unlike the reading stores below built with false; the unreadable-file test
    // shows that a false store reports damage instead of moving the file.
    InsightStore store{env, folder, true};
    // Members are built in declaration order, and each refers to the one before, so this order
    // must stay.
    Recorder recorder{store};

    // The state folder must exist in the fake before anything is saved.
    Bench() { env.directories.insert(folder); }

    template <class T>
    std::vector<T> records(std::string_view name) {
        // A fresh reading store sees only what was saved, not the recorder's memory.
        InsightStore reader(env, folder, false);
        auto loaded = reader.load<T>(name);
        // A load failure fails the test but returns an empty list, so the later checks still run.
        EXPECT_TRUE(loaded.ok()) << (loaded ? "" : loaded.error().description);
        return loaded ? *loaded : std::vector<T>{};
    }
};

// On battery at the given watts. The fixed 31.5 °C reappears in the expected charge points.
InsightSample onBattery(Date date, std::int64_t percent, double watts = 10) {
    InsightSample sample;
    sample.date = date;
    sample.percent = percent;
    sample.dischargeWatts = watts;
    sample.temperatureC = 31.5;
    return sample;
}

// Plugged in at 65 W of adapter power, with an optional charger description that the charger
// records follow.
InsightSample onAdapter(Date date, std::int64_t percent, std::optional<ChargerInfo> charger) {
    InsightSample sample;
    sample.date = date;
    sample.percent = percent;
    sample.pluggedIn = true;
    sample.adapterWatts = 65;
    sample.charger = std::move(charger);
    return sample;
}

ChargerInfo adapter(std::string name, double watts) {
    ChargerInfo info;
    info.name = std::move(name);
    info.watts = watts;
    return info;
}

// The machine's total CPU ticks and each pid's process entry. Energy is shared by how much these
// grow between two samples.
CpuSample cpu(std::uint64_t total, std::map<std::int32_t, ProcessCpu> processes) {
    return CpuSample{total, std::move(processes)};
}

TEST(Recorder, ADayOfTicksKeepsBoundedThinnedLists) {
    Bench bench;
    const Date start{1'700'000'000};
    // 1441 samples a minute apart cover 24 h, the charge falling 1% every 20 minutes; at minute
    // 1440 it is 100 - 1440 / 20 = 28%.
    for (int minute = 0; minute <= 24 * 60; ++minute) {
        auto sample = onBattery(start + minute * 60.0, 100 - minute / 20);
        sample.healthPercent = 91.5;
        sample.cycles = 312;
        bench.recorder.onSample(sample);
    }
    const Date end = start + 24 * 3600.0;
    const auto recent = bench.records<ChargePoint>(InsightFiles::chargeRecent);
    const auto coarse = bench.records<ChargePoint>(InsightFiles::chargeCoarse);
    ASSERT_FALSE(recent.empty());
    // The recent list keeps only the last recentHistorySeconds.
    EXPECT_GE(recent.front().date, end - recentHistorySeconds);
    // One point a 5 min or on a change of charge (every 20 min here).
    EXPECT_EQ(recent.size(), 37u);
    // Four coarse points an hour over 24 h, plus the first, make 97.
    EXPECT_EQ(coarse.size(), 24u * 4 + 1);
    // The last coarse point is the final sample: end time, 28%, 31.5 °C and an empty fourth value.
    EXPECT_EQ(coarse.back(), (ChargePoint{end, 28, 31.5, std::nullopt}));
    // Health once a day: the first tick, and again at exactly 24 h.
    EXPECT_EQ(bench.records<HealthSnapshot>(InsightFiles::health).size(), 2u);
    // No log line means nothing failed or was set aside.
    EXPECT_TRUE(bench.env.logLines.empty());
}

TEST(Recorder, SharesTheDischargeEnergyByCpuTime) {
    Bench bench;
    const Date start{1'700'000'000};
    auto first = onBattery(start, 80, 12);
    first.cpu = cpu(10'000, {{10, {"Terminal", 100, 5}},
                             {11, {"Terminal", 50, 6}},
                             {20, {"firefox", 1000, 7}},
                             {30, {"sleeper", 10, 8}}});
    auto second = onBattery(start + 60, 80, 12);  // 12 W for 60 s = 0.2 Wh
    second.cpu = cpu(11'000, {{10, {"Terminal", 250, 5}},
                              {11, {"Terminal", 150, 6}},
                              {20, {"firefox", 1500, 7}},
                              {30, {"sleeper", 10, 8}},
                              // started within the interval: all its time counts
                              {40, {"make", 100, 900}}});
    bench.recorder.onSample(first);
    bench.recorder.onSample(second);
    bench.recorder.onWillSleep(second);  // writes the open bucket

    // Between the samples the machine used 1000 ticks and the battery gave 12 W × 60 s = 720 J =
    // 0.2 Wh, so a name gets 0.2 × its ticks / 1000. Ticks are summed by name: the two Terminal
    // pids used 150 + 100 = 250, pid 20 used 500, the new pid 40 counts all 100, and pid 30 used
    // none and gets no entry. The 150 ticks no process accounts for (1000 - 850) go to
    // systemShareName.
    const auto buckets = bench.records<EnergyBucket>(InsightFiles::energy);
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_DOUBLE_EQ(buckets[0].seconds, 60);
    const auto& wh = buckets[0].wh;
    EXPECT_NEAR(wh.at("Terminal"), 0.2 * 250 / 1000, 1e-12);
    EXPECT_NEAR(wh.at("firefox"), 0.2 * 500 / 1000, 1e-12);
    EXPECT_NEAR(wh.at("make"), 0.2 * 100 / 1000, 1e-12);
    EXPECT_NEAR(wh.at(std::string(systemShareName)), 0.2 * 150 / 1000, 1e-12);
    EXPECT_EQ(wh.count("sleeper"), 0u);

    // The sleep snapshot carries the estimates as counters.
    const auto sleep = bench.records<SleepSnapshot>(InsightFiles::sleep);
    ASSERT_EQ(sleep.size(), 1u);
    // The snapshot keeps nanojoule counters: pid 20's 0.1 Wh is 0.1 × 3.6e12, checked to within 1
    // nJ.
    EXPECT_NEAR(static_cast<double>(sleep[0].appEnergyNJ.at("firefox")), 0.1 * njPerWh, 1);
}

TEST(Recorder, KeepsEachOwnersEnergyApartAndGivesEachUserTheirOwnView) {
    Bench bench;
    // A view of a user no longer in the history is removed.
    bench.env.files[folder + "/energy-1005.json"] = "[]";
    const Date start{1'700'000'000};
    auto first = onBattery(start, 80, 12);
    // The fourth ProcessCpu value is the owner's user id; pid 40 has none.
    first.cpu = cpu(10'000, {{10, {"firefox", 100, 5, 1000}},
                             {20, {"firefox", 100, 6, 1001}},
                             {30, {"sshd", 100, 7, 0}},
                             {40, {"mystery", 100, 8}}});  // owner unknown
    auto second = onBattery(start + 60, 80, 12);           // 0.2 Wh in all
    second.cpu = cpu(11'000, {{10, {"firefox", 300, 5, 1000}},
                              {20, {"firefox", 200, 6, 1001}},
                              {30, {"sshd", 150, 7, 0}},
                              {40, {"mystery", 150, 8}}});
    bench.recorder.onSample(first);
    bench.recorder.onSample(second);
    bench.recorder.onWillSleep(second);

    const auto buckets = bench.records<EnergyBucket>(InsightFiles::energy);
    ASSERT_EQ(buckets.size(), 1u);
    // The deltas are 200, 100, 50 and 50 of 1000 ticks. Owned processes are booked under
    // owned[uid], the unowned pid 40 under wh, and the remaining 600 ticks to the system share.
    EXPECT_NEAR(buckets[0].owned.at(1000).at("firefox"), 0.2 * 200 / 1000, 1e-12);
    EXPECT_NEAR(buckets[0].owned.at(1001).at("firefox"), 0.2 * 100 / 1000, 1e-12);
    EXPECT_NEAR(buckets[0].owned.at(0).at("sshd"), 0.2 * 50 / 1000, 1e-12);
    EXPECT_NEAR(buckets[0].wh.at("mystery"), 0.2 * 50 / 1000, 1e-12);
    EXPECT_NEAR(buckets[0].wh.at(std::string(systemShareName)), 0.2 * 600 / 1000, 1e-12);
    // The whole record is root's alone; each user reads their own view.
    ASSERT_TRUE(bench.env.readers.contains(folder + "/energy.json"));
    EXPECT_EQ(bench.env.readers[folder + "/energy.json"], std::nullopt);
    // Each user's view is readable only by that user and equals readerView of the full record for
    // them.
    for (OwnerId user : {1000u, 1001u}) {
        const std::string view = InsightFiles::energyViewName(user);
        ASSERT_TRUE(bench.env.readers.contains(folder + "/" + view)) << view;
        EXPECT_EQ(bench.env.readers[folder + "/" + view], std::optional<uid_t>(user));
        EXPECT_EQ(bench.records<EnergyBucket>(view), readerView(buckets, user));
    }
    // uid 0 owns a process here, yet gets no view file.
    EXPECT_FALSE(bench.env.files.contains(folder + "/energy-0.json")) << "root reads the record";
    EXPECT_FALSE(bench.env.files.contains(folder + "/energy-1005.json"));
}

TEST(Recorder, BooksNothingAcrossAGapOrOnTheAdapter) {
    struct Case {
        const char* what;
        InsightSample second;
    };
    const Date start{1'700'000'000};
    auto plugged = onAdapter(start + 60, 80, std::nullopt);
    plugged.dischargeWatts = 12;
    // In each case the second sample gives Terminal 500 of 1000 ticks, yet nothing may be booked.
    // The cases are more than an interval since the first sample, being on the adapter even with
    // dischargeWatts set, and a date earlier than the first.
    const Case cases[] = {
        {"gap longer than an interval", onBattery(start + 3600, 80)},
        {"on the adapter", plugged},
        {"clock went back", onBattery(start - 60, 80)},
    };
    for (const auto& c : cases) {
        // A fresh bench per case, so no bucket carries over between cases.
        Bench bench;
        auto first = onBattery(start, 80);
        first.cpu = cpu(1000, {{10, {"Terminal", 100, 5}}});
        auto second = c.second;
        second.cpu = cpu(2000, {{10, {"Terminal", 600, 5}}});
        bench.recorder.onSample(first);
        bench.recorder.onSample(second);
        bench.recorder.onWillSleep(second);
        double total = 0;
        for (const auto& bucket : bench.records<EnergyBucket>(InsightFiles::energy)) {
            for (const auto& [name, amount] : bucket.wh) {
                total += amount;
            }
        }
        // Compared exactly: not even a rounding remainder may be booked.
        EXPECT_EQ(total, 0) << c.what;
    }
}

TEST(Recorder, ASleepWithADropBecomesADrainEvent) {
    Bench bench;
    const Date night{1'700'000'000};
    // A point at 81%, sleep at 80% and a wake 7 h later at 68% give a drop of 12, or 12 / 7 ≈
    // 1.71% an hour, shown as about 1.7.
    bench.recorder.onSample(onBattery(night - 60, 81));
    bench.recorder.onWillSleep(onBattery(night, 80));
    ASSERT_EQ(bench.records<SleepSnapshot>(InsightFiles::sleep).size(), 1u);
    bench.recorder.onWake(onBattery(night + 7 * 3600.0, 68));

    const auto drains = bench.records<DrainEvent>(InsightFiles::drains);
    ASSERT_EQ(drains.size(), 1u);
    EXPECT_EQ(drains[0].drop, 12);
    EXPECT_EQ(drainMessage(drains[0]),
              "Battery dropped 12% while asleep (7 h, about 1.7% an hour). No single app stood "
              "out — likely system tasks.");
    // The wake consumes the snapshot, so the same sleep cannot be counted twice.
    EXPECT_TRUE(bench.records<SleepSnapshot>(InsightFiles::sleep).empty());
    // Points on both sides of the sleep bound the gap in the chart.
    const auto coarse = bench.records<ChargePoint>(InsightFiles::chargeCoarse);
    ASSERT_GE(coarse.size(), 2u);
    EXPECT_EQ(coarse.back().date, night + 7 * 3600.0);

    // A small loss is no event, and a wake without a sleep snapshot is none.
    bench.recorder.onWillSleep(onBattery(night + 8 * 3600.0, 68));
    // A fall of 2 points, from 68 to 66, is too small to count.
    bench.recorder.onWake(onBattery(night + 9 * 3600.0, 66));
    // This wake finds no snapshot, since the one before used it, so the 16-point drop makes no
    // event.
    bench.recorder.onWake(onBattery(night + 10 * 3600.0, 50));
    EXPECT_EQ(bench.records<DrainEvent>(InsightFiles::drains).size(), 1u);
}

TEST(Recorder, AnAdapterIsRecordedWhenItAppears) {
    Bench bench;
    const Date t{1'700'000'000};
    const auto usbc = adapter("USB-C 65W", 65);
    // A charger record holds a count of connections and when the current connection began; the
    // most recently connected sorts first.
    bench.recorder.onSample(onAdapter(t, 50, usbc));  // there at start: seen, not counted
    bench.recorder.onSample(onAdapter(t + 60, 51, usbc));
    auto records = bench.records<ChargerRecord>(InsightFiles::chargers);
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].timesConnected, 1);
    EXPECT_EQ(records[0].lastSeen, t);  // not rewritten while it stays

    bench.recorder.onSample(onBattery(t + 120, 51));
    // Unplugged at t + 120 and back at t + 180: a new connection, counted and dated.
    bench.recorder.onSample(onAdapter(t + 180, 51, usbc));
    bench.recorder.onSample(onBattery(t + 240, 51));
    bench.recorder.onSample(onAdapter(t + 300, 50, adapter("Travel", 20)));
    records = bench.records<ChargerRecord>(InsightFiles::chargers);
    ASSERT_EQ(records.size(), 2u);
    // Travel, connected last, comes first; USB-C 65W is second with two connections.
    EXPECT_EQ(records[0].name, "Travel");
    EXPECT_EQ(records[1].timesConnected, 2);
    EXPECT_EQ(records[1].lastSeen, t + 180);
}

TEST(Recorder, AnUnreadableFileIsSetAsideAndStartedAfresh) {
    Bench bench;
    const Date t{1'700'000'000};
    // The wall clock, not the sample date, supplies the suffix of the set-aside name.
    bench.env.wallClock = t;
    bench.env.files[folder + "/health.json"] = "{not json";
    auto sample = onBattery(t, 80);
    sample.healthPercent = 90;
    bench.recorder.onSample(sample);

    // The set-aside name is the original name plus the wall clock in whole seconds.
    const std::string aside = folder + "/health.json.unreadable-1700000000";
    ASSERT_TRUE(bench.env.files.count(aside));
    EXPECT_EQ(bench.env.files[aside], "{not json");
    ASSERT_EQ(bench.env.logLines.size(), 1u);
    EXPECT_NE(bench.env.logLines[0].find("set aside as " + aside), std::string::npos);
    // A fresh health list holding the new snapshot {t, 90, 0} takes the damaged file's place.
    EXPECT_EQ(bench.records<HealthSnapshot>(InsightFiles::health),
              (std::vector<HealthSnapshot>{{t, 90, 0}}));

    // The commands' reader reports the damage instead of moving anything.
    bench.env.files[folder + "/drains.json"] = "[1]";
    InsightStore reader(bench.env, folder, false);
    auto loaded = reader.load<DrainEvent>(InsightFiles::drains);
    ASSERT_FALSE(loaded.ok());
    // The error names the file, and the file stays where it was.
    EXPECT_NE(loaded.error().description.find("drains.json"), std::string::npos);
    EXPECT_TRUE(bench.env.files.count(folder + "/drains.json"));

    // A later bad copy of the same kind replaces the earlier one; other
    // kinds keep theirs.
    bench.env.files[folder + "/sleep.json.unreadable-1600000000"] = "{";
    // Two days later, 1,700,000,000 + 172,800 = 1,700,172,800 becomes the new suffix.
    bench.env.wallClock = t + 86400 * 2;
    bench.env.files[folder + "/health.json"] = "[\"again\"]";
    auto later = onBattery(t + 86400 * 2, 80);
    later.healthPercent = 89;
    bench.recorder.onSample(later);
    // One set-aside copy is kept per kind: the health copy is replaced, and the sleep copy is
    // untouched.
    EXPECT_FALSE(bench.env.files.count(aside));
    EXPECT_TRUE(bench.env.files.count(folder + "/health.json.unreadable-1700172800"));
    EXPECT_TRUE(bench.env.files.count(folder + "/sleep.json.unreadable-1600000000"));
}

TEST(Recorder, EndedProcessesKeepOnlyTheBusiestNames) {
    Bench bench;
    const Date start{1'700'000'000};
    const std::string system(systemShareName);
    // Round 1: 200 processes, process i using i ticks. Round 2: all ended
    // but one, which used nothing.
    auto first = onBattery(start, 80, 36);
    auto second = onBattery(start + 100, 80, 36);  // 1 Wh over the interval
    std::map<std::int32_t, ProcessCpu> running;
    std::uint64_t used = 0;
    for (int i = 1; i <= 200; ++i) {
        running[i] = ProcessCpu{"app" + std::to_string(i), 0, 7};
    }
    first.cpu = cpu(100'000, running);
    for (auto& [pid, process] : running) {
        process.ticks = static_cast<std::uint64_t>(pid);
        used += process.ticks;
    }
    second.cpu = cpu(200'000, running);
    auto third = onBattery(start + 160, 80, 36);
    // The third sample drops all 200, making them ended processes; idle uses 0 ticks.
    third.cpu = cpu(210'000, {{999, {"idle", 0, 9}}});
    auto fourth = onBattery(start + 220, 80, 36);
    // The fourth sample lists no processes, so idle ends too.
    fourth.cpu = cpu(220'000, {});
    for (const auto& sample : {first, second, third, fourth}) {
        bench.recorder.onSample(sample);
    }
    // Although 201 processes ended, the count of ended names stays within namesMaximum + 1.
    EXPECT_LE(bench.recorder.endedNames(), RecorderLimits::namesMaximum + 1);

    const auto energy = bench.recorder.appEnergyNJ();
    EXPECT_EQ(energy.count("idle"), 0u) << "no entry without energy";
    // app200, with the most ticks, keeps its name; app1, with the fewest, is folded away.
    EXPECT_EQ(energy.count("app200"), 1u);
    EXPECT_EQ(energy.count("app1"), 0u);
    // Nothing is lost: what was folded is in the system's share.
    double total = 0;
    for (const auto& [name, nj] : energy) {
        total += static_cast<double>(nj);
    }
    // used is 1 + … + 200 = 20,100 ticks of a 100,000-tick interval. At 36 W for 100 s that
    // interval gives 1 Wh, so the expected total is 0.201 Wh in nJ, within 1000 nJ.
    EXPECT_NEAR(total, njPerWh * static_cast<double>(used) / 100'000.0, 1e3);

    // A snapshot starts the ended names afresh.
    bench.recorder.onWillSleep(fourth);
    EXPECT_EQ(bench.recorder.endedNames(), 0u);
}

// Streams of names a hostile user can make processes carry (rewriting
// argv[0], exec -a), 100 new processes a minute for 100 minutes on battery:
// what the recorder keeps in memory and on disk stays bounded, and every
// save succeeds.
TEST(Recorder, HostileNameStreamsLeaveBoundedValidRecords) {
    struct Stream {
        const char* what;
        // Maps a pid to the name its process carries; what names the stream makes is what its
        // label says.
        std::function<std::string(int)> name;
    };
    const Stream streams[] = {
        {"10,000 distinct names", [](int i) { return "worker-" + std::to_string(i); }},
        {"invalid UTF-8",
         [](int i) {
             return std::string("\xFF\xFE") + static_cast<char>(0x80 + i % 64) + std::to_string(i);
         }},
        {"100 KB names", [](int i) { return std::string(100'000, 'n') + std::to_string(i); }},
        {"escape sequences and newlines",
         [](int i) { return "\x1B]0;owned\x07\n\x1B[2J" + std::to_string(i); }},
    };
    for (const auto& stream : streams) {
        SCOPED_TRACE(stream.what);
        Bench bench;
        const Date start{1'700'000'000};
        std::uint64_t total = 0;
        std::int32_t pid = 100;
        std::size_t mostEnded = 0;
        InsightSample sample;
        // 101 minutes, each with 100 new pids of 10 ticks, so every earlier process has ended. The
        // machine total grows 3000 ticks a minute, and the charge falls 1% every 10 minutes, to
        // 70% at minute 100.
        for (int minute = 0; minute <= 100; ++minute) {
            std::map<std::int32_t, ProcessCpu> processes;
            for (int i = 0; i < 100; ++i, ++pid) {
                processes[pid] =
                    ProcessCpu{stream.name(pid), 10, 1000 + static_cast<std::uint64_t>(minute)};
            }
            total += 3000;
            sample = onBattery(start + 60.0 * minute, 80 - minute / 10, 15);
            sample.cpu = cpu(total, std::move(processes));
            bench.recorder.onSample(sample);
            // Keeps the largest count of ended names reached at any minute, not just the last.
            mostEnded = std::max(mostEnded, bench.recorder.endedNames());
        }
        EXPECT_LE(mostEnded, RecorderLimits::namesMaximum + 1);
        // The names in the in-memory energy counters stay bounded as well.
        EXPECT_LE(bench.recorder.appEnergyNJ().size(), RecorderLimits::snapshotNamesMaximum + 1);
        bench.recorder.onWillSleep(sample);
        // Waking 8 h later at 60% is a 10-point drop from 70, so a drain event with its top apps
        // is written.
        auto woken = onBattery(sample.date + 8 * 3600, 60, 15);
        bench.recorder.onWake(woken);

        // Any log line fails the stream, as does any file set aside below.
        for (const auto& line : bench.env.logLines) {
            ADD_FAILURE() << "logged: " << line.substr(0, 200);
        }
        for (const auto& [path, contents] : bench.env.files) {
            EXPECT_EQ(path.find(".unreadable-"), std::string::npos) << path;
        }
        const auto& energyFile = bench.env.files[folder + "/energy.json"];
        const auto& drainsFile = bench.env.files[folder + "/drains.json"];
        EXPECT_LE(energyFile.size(), 64u * 1024) << "energy.json";
        EXPECT_LE(drainsFile.size(), 4u * 1024) << "drains.json";
        // sleep.json is searched in the write history from the last write back, skipping "[]",
        // because the wake leaves it empty; the last other write is the snapshot.
        auto sleepWrite =
            std::find_if(bench.env.writes.rbegin(), bench.env.writes.rend(), [](const auto& write) {
                return write.first == folder + "/sleep.json" && write.second != "[]";
            });
        ASSERT_NE(sleepWrite, bench.env.writes.rend());
        EXPECT_LE(sleepWrite->second.size(), 32u * 1024) << "sleep.json";

        // A name counts as inert when it is valid UTF-8, no longer than inertNameMaximumBytes, and
        // holds no byte below 0x20, which rules out line feeds and escape characters.
        auto inert = [](const std::string& name) {
            return isValidUTF8(name) && name.size() <= inertNameMaximumBytes &&
                   std::none_of(name.begin(), name.end(),
                                [](char c) { return static_cast<unsigned char>(c) < 0x20; });
        };
        // Every name saved in the energy buckets and in the drain events' top apps must pass.
        const auto buckets = bench.records<EnergyBucket>(InsightFiles::energy);
        EXPECT_FALSE(buckets.empty());
        for (const auto& bucket : buckets) {
            for (const auto& [name, wh] : bucket.wh) {
                EXPECT_TRUE(inert(name)) << name;
            }
        }
        for (const auto& event : bench.records<DrainEvent>(InsightFiles::drains)) {
            for (const auto& app : event.topApps) {
                EXPECT_TRUE(inert(app.name)) << app.name;
            }
        }
    }
}

}  // namespace
}  // namespace orvano
