// A recorded day run through the recorder and shown by the record commands,
// compared with golden text in Tests/Data/insight/. ORVANO_WRITE_GOLDEN=1
// rewrites the golden files from the output (check the diff before
// committing).

#include "orvanoctl/InsightCommands.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "OrvanoApp/AlertChoice.hpp"
#include "OrvanoCore/Drain.hpp"
#include "OrvanoCore/Recorder.hpp"
#include "Support/FakeEnv.hpp"
#include "orvanoctl/AlertsCommand.hpp"

namespace orvano {
namespace {

// The state folder. InsightStore writes its files in env.files under this path, and the commands
// read them from there.
const std::string folder = "/var/lib/orvano";
const Date dayStart{1'797'033'600};  // 2026-12-12 00:00 UTC
// The default "now" for show() and the end of the charging loop in SetUp.
const Date dayEnd = dayStart + 86400;

void expectGolden(const std::string& name, const std::string& actual) {
    const std::string path = std::string(ORVANO_TEST_DATA) + "/insight/" + name;
    // With the variable set, the file is written before it is read back, so the check compares the
    // output with itself. Only the diff of the golden file shows a change.
    if (std::getenv("ORVANO_WRITE_GOLDEN") != nullptr) {
        std::ofstream(path) << actual;
    }
    // A missing golden file reads as empty text, so any non-empty output fails.
    std::ifstream file(path);
    std::stringstream expected;
    expected << file.rdbuf();
    EXPECT_EQ(actual, expected.str()) << name;
}

// One fixed charger is used both for the plugged-in samples and as the connected charger in
// show(), so the recorded charger and the present charger are the same one.
ChargerInfo usbC() {
    ChargerInfo info;
    info.name = "USB-C PD 65W";
    info.manufacturer = "Acme";
    info.watts = 65;
    info.volts = 20;
    info.amps = 3.0;
    info.offers = {{5, 3}, {9, 3}, {15, 3}, {20, 3.25}};
    return info;
}

// One day: a short evening on battery, seven hours asleep losing 10 points,
// a morning on battery with a browser and an editor busy, the adapter
// plugged in at noon, charged to the limit and held there.
class RecordedDay : public ::testing::Test {
  protected:
    // Runs the whole day through a Recorder before each test. Only what the store leaves in
    // env.files outlives SetUp, and that is all the commands later read.
    void SetUp() override {
        env.directories.insert(folder);
        // Two older health readings, a month apart.
        env.files[folder + "/health.json"] =
            R"([{"date":1791849600,"healthPercent":93.0,"cycles":290},)"
            R"({"date":1794441600,"healthPercent":92.4,"cycles":301}])";
        InsightStore store(env, folder, true);
        Recorder recorder(store);

        // The tick counters only grow. Each sample copies their current values, so the difference
        // between two samples is the work of the run() calls made in between.
        std::uint64_t total = 1'000'000;
        std::map<std::string, std::uint64_t> busy{{"firefox", 0}, {"code", 0}, {"Terminal", 0}};
        // Every sample has the same temperature, health and cycle count. Plugged-in samples get
        // adapter watts and the charger, and battery samples get discharge watts instead.
        auto sample = [&](Date at, std::int64_t percent, bool plugged, double watts) {
            InsightSample s;
            s.date = at;
            s.percent = percent;
            s.pluggedIn = plugged;
            s.temperatureC = 30;
            s.healthPercent = 91.8;
            s.cycles = 312;
            if (plugged) {
                s.adapterWatts = 65;
                s.charger = usbC();
            } else {
                s.dischargeWatts = watts;
            }
            CpuSample cpu{total, {}};
            cpu.processes[100] = {"firefox", busy["firefox"], 10};
            cpu.processes[200] = {"code", busy["code"], 20};
            cpu.processes[300] = {"Terminal", busy["Terminal"], 30};
            s.cpu = cpu;
            return s;
        };
        // Example for one minute: total grows by 24000 ticks, firefox by 7200 (30%), code by 3600
        // (15%) and Terminal by 480 (2%).
        auto run = [&](double seconds) {
            total += static_cast<std::uint64_t>(seconds) * 400;  // 4 CPUs at 100 ticks/s
            busy["firefox"] += static_cast<std::uint64_t>(seconds * 400 * 0.30);
            busy["code"] += static_cast<std::uint64_t>(seconds * 400 * 0.15);
            busy["Terminal"] += static_cast<std::uint64_t>(seconds * 400 * 0.02);
        };

        // 31 samples for minutes 0–30. Integer division gives 90% for minutes 0–19 and 89% for
        // minutes 20–30. run() comes after each sample, so the first sample sees zero busy ticks.
        Date t = dayStart;
        for (int minute = 0; minute <= 30; ++minute, t = t + 60) {
            recorder.onSample(sample(t, 90 - minute / 20, false, 8));
            run(60);
        }
        // Sleep starts at the time of the last evening sample and at the same 89%.
        recorder.onWillSleep(sample(dayStart + 1800, 89, false, 8));
        t = dayStart + 7.5 * 3600;
        // Waking at 79% after the 89% at sleep makes the 10-point drop that the drain JSON test
        // expects.
        recorder.onWake(sample(t, 79, false, 8));
        // The loop checks t before adding a minute, so it ends at exactly noon with minute 270.
        // That gives 79 - 270/6 = 34%, the level where charging starts.
        for (int minute = 1; t < dayStart + 12 * 3600; ++minute) {
            t = t + 60;
            run(60);
            recorder.onSample(sample(t, 79 - minute / 6, false, 15));
        }
        std::int64_t percent = 34;
        // 720 one-minute samples from noon to dayEnd. 34 + minute/2 reaches the cap of 80 at
        // minute 92 and holds there, so the last history point is 80% on 65 W.
        for (int minute = 1; t < dayEnd; ++minute) {
            t = t + 60;
            run(60);
            percent = std::min<std::int64_t>(80, 34 + minute / 2);
            recorder.onSample(sample(t, percent, true, 0));
        }
        // The day's files, for trying the commands by hand:
        // orvanoctl history --state-dir Tests/Data/insight/state
        if (std::getenv("ORVANO_WRITE_GOLDEN") != nullptr) {
            const std::string state = std::string(ORVANO_TEST_DATA) + "/insight/state/";
            for (const auto& [path, contents] : env.files) {
                // Only the base name of each path is kept, so every state file lands directly in
                // the state folder.
                std::ofstream(state + path.substr(path.rfind('/') + 1)) << contents;
            }
        }
    }

    // Parses the words like a real command line and runs them with a fixed context: default charge
    // settings, 54 Wh capacity and the same charger connected. The EXPECTs record failures without
    // stopping, and only stdout is returned.
    std::string show(std::vector<std::string> words, bool utf8 = true, Date now = dayEnd) {
        std::vector<std::string_view> views(words.begin(), words.end());
        auto invocation = parseArguments(views);
        EXPECT_TRUE(invocation.ok());
        InsightContext context;
        context.now = now;
        context.utf8 = utf8;
        context.settings = ChargeSettings{};  // limit 80, sailing 3
        context.capacityWh = 54;
        context.connected = usbC();
        std::string out;
        std::string err;
        EXPECT_EQ(runInsight(*invocation, env, context, out, err), exitOk) << err;
        return out;
    }

    FakeEnv env;
};

TEST_F(RecordedDay, HistoryChartInUTF8AndASCII) {
    expectGolden("history-day.txt", show({"history"}));
    expectGolden("history-day-ascii.txt", show({"history", "--ascii"}));
    expectGolden("history-day-latin1.txt", show({"history"}, false));
    // A terminal without UTF-8 gets exactly the --ascii chart, so the latin1 and ascii golden
    // files must match.
    EXPECT_EQ(show({"history"}, false), show({"history", "--ascii"}));
    expectGolden("history-week.txt", show({"history", "--week"}));
}

// An agent that stopped recording leaves an old last value: never "now".
TEST_F(RecordedDay, HistoryNamesTheTimeOfAnOldLastRecord) {
    // "Now" is 16 hours after the last sample, which was at dayEnd. Only the chart's first line is
    // checked.
    std::string chart = show({"history"}, true, dayEnd + 16 * 3600);
    std::string first = chart.substr(0, chart.find('\n'));
    EXPECT_EQ(first.find("(now "), std::string::npos) << first;
    EXPECT_NE(first.find("at the last record, 16 hours ago, "), std::string::npos) << first;
}

TEST_F(RecordedDay, HealthDrainAppsChargers) {
    expectGolden("health.txt", show({"health"}));
    expectGolden("drain.txt", show({"drain"}));
    expectGolden("apps-day.txt", show({"apps"}));
    expectGolden("apps-hour.txt", show({"apps", "--hour"}));
    expectGolden("chargers.txt", show({"chargers"}));
}

TEST_F(RecordedDay, JsonIsTheStoredRecords) {
    auto charged = Json::parse(show({"chargers", "--json"}));
    ASSERT_TRUE(charged.is_array());
    ASSERT_EQ(charged.size(), 1u);
    // The charger id is its name and watts joined by "|". It was plugged in once at noon and
    // stayed, hence one connection.
    EXPECT_EQ(charged[0]["id"], "USB-C PD 65W|65");
    EXPECT_EQ(charged[0]["timesConnected"], 1);

    auto drains = Json::parse(show({"drain", "--json"}));
    ASSERT_EQ(drains.size(), 1u);
    EXPECT_EQ(drains[0]["drop"], 10);
    // 36 characters, the length of a hyphenated UUID string.
    EXPECT_EQ(drains[0]["id"].get<std::string>().size(), 36u);

    auto points = Json::parse(show({"history", "--json"}));
    ASSERT_FALSE(points.empty());
    EXPECT_EQ(points.back()["percent"], 80);
    EXPECT_EQ(points.back()["adapterWatts"], 65.0);

    auto health = Json::parse(show({"health", "--json"}));
    EXPECT_EQ(health.size(), 4u);  // two seeded, then one a day
    auto buckets = Json::parse(show({"apps", "--json"}));
    // Checks only that the first energy bucket has a "wh" field.
    EXPECT_TRUE(buckets[0].contains("wh"));
}

// Only now is set in the context. With an empty folder, each command still exits ok and prints a
// line starting with "No".
TEST(InsightCommands, EmptyStateFolderSaysSo) {
    FakeEnv env;
    env.directories.insert(folder);
    for (const char* command : {"history", "health", "drain", "apps", "chargers"}) {
        std::vector<std::string_view> words{command};
        auto invocation = parseArguments(words);
        ASSERT_TRUE(invocation.ok());
        std::string out;
        std::string err;
        EXPECT_EQ(runInsight(*invocation, env, InsightContext{dayEnd}, out, err), exitOk);
        EXPECT_NE(out.find("No "), std::string::npos) << command << ": " << out;
    }
}

TEST(InsightCommands, ADamagedFileIsAnErrorNotAnEmptyList) {
    FakeEnv env;
    // The id is a number here, and the test requires the command to fail on it instead of skipping
    // it.
    env.files[folder + "/chargers.json"] = "[{\"id\":1}]";
    std::vector<std::string_view> words{"chargers"};
    std::string out;
    std::string err;
    // The command exits with exitLocalFile, writes nothing to stdout and names the file in the
    // error.
    EXPECT_EQ(runInsight(*parseArguments(words), env, InsightContext{dayEnd}, out, err),
              exitLocalFile);
    EXPECT_EQ(out, "");
    EXPECT_NE(err.find("chargers.json"), std::string::npos);
}

// Records that hold names as another user chose them (written before names
// were made inert, or by hand): every command shows them inert.
TEST(InsightCommands, HostileNamesAreShownInert) {
    // Each of the five names goes both into the energy bucket and into the drain's top apps, so
    // apps and drain meet all of them in text and in JSON.
    const std::vector<std::string> hostile{"\x1B]0;owned\x07\x1B[2J", "two\nlines\r\n$ ",
                                           std::string(100'000, 'x'), "<b>markup</b>&amp;",
                                           "\xE2\x80\xAEtxt.exe"};
    FakeEnv env;
    env.directories.insert(folder);
    EnergyBucket bucket{dayEnd - 3600, 300, {}};
    DrainEvent event;
    event.start = dayEnd - 7200;
    event.end = dayEnd - 3600;
    event.drop = 10;
    for (const auto& name : hostile) {
        bucket.wh[name] = 1.0;
        event.topApps.push_back({name, 2.0});
    }
    env.files[folder + "/energy.json"] = *dumpJson(toJson(std::vector<EnergyBucket>{bucket}));
    env.files[folder + "/drains.json"] = *dumpJson(toJson(std::vector<DrainEvent>{event}));

    for (const char* command : {"apps", "drain"}) {
        for (bool json : {false, true}) {
            SCOPED_TRACE(std::string(command) + (json ? " --json" : ""));
            std::vector<std::string_view> words{command};
            if (json) {
                words.push_back("--json");
            }
            std::string out;
            std::string err;
            ASSERT_EQ(runInsight(*parseArguments(words), env, InsightContext{dayEnd}, out, err),
                      exitOk)
                << err;
            // None of these raw bytes from the seeded names may reach the output.
            EXPECT_EQ(out.find_first_of("\x1B\x07\r"), std::string::npos) << out;
            EXPECT_EQ(out.find("\xE2\x80\xAE"), std::string::npos);
            // An embedded line break must not pass through, and a 65-character run of x proves the
            // 100 000-character name was cut.
            EXPECT_EQ(out.find("lines\n"), std::string::npos);
            EXPECT_EQ(out.find(std::string(65, 'x')), std::string::npos);
            // All output stays under 4 KiB, although the input names total over 100 000 bytes.
            EXPECT_LT(out.size(), 4096u);
        }
    }
}

// Other users' activity is theirs: root reads the whole record, a user their
// own view of it (which the agent writes for each owner), never the record.
TEST(InsightCommands, AppsShowAUserTheirOwnApplicationsAndOthersAsOneRow) {
    FakeEnv env;
    env.directories.insert(folder);
    const std::vector<EnergyBucket> all{
        {dayEnd - 3600,
         300,
         {{"Linux system", 1.0}},
         {{1000, {{"firefox", 2.0}}}, {1001, {{"bobs-diary", 4.0}}}}}};
    // The full record, with the system row and each user's apps stored under their uid.
    env.files[folder + "/energy.json"] = *dumpJson(toJson(all));
    // The view for uid 1000, built by readerView. Uid 1002 has no such file.
    env.files[folder + "/energy-1000.json"] = *dumpJson(toJson(readerView(all, 1000)));
    struct Case {
        uid_t uid;
        std::vector<std::string> shown;
        std::vector<std::string> hidden;
    };
    // Root sees every user's apps with no summary row. Uid 1000 sees its own apps and the others
    // as one "Other users" row. Uid 1002 gets only the empty message.
    const Case cases[] = {
        {0, {"firefox", "bobs-diary", "Linux system"}, {"Other users"}},
        {1000, {"firefox", "Other users", "Linux system"}, {"bobs-diary"}},
        // No view written for this user yet: nothing, rather than the record.
        {1002, {"No application energy"}, {"firefox", "bobs-diary"}},
    };
    for (const auto& c : cases) {
        env.uid = c.uid;
        for (bool json : {false, true}) {
            SCOPED_TRACE("uid " + std::to_string(c.uid) + (json ? " --json" : ""));
            std::vector<std::string_view> words{"apps"};
            if (json) {
                words.push_back("--json");
            }
            std::string out;
            std::string err;
            ASSERT_EQ(runInsight(*parseArguments(words), env, InsightContext{dayEnd}, out, err),
                      exitOk)
                << err;
            for (const auto& name : c.shown) {
                // The empty message is checked in text output only. In JSON the case checks just
                // that the hidden names are absent.
                if (!json || name != "No application energy") {
                    EXPECT_NE(out.find(name), std::string::npos) << name << " in " << out;
                }
            }
            for (const auto& name : c.hidden) {
                EXPECT_EQ(out.find(name), std::string::npos) << name << " in " << out;
            }
            EXPECT_EQ(out.find("owned"), std::string::npos) << "owners are not shown";
        }
    }
}

// Each command accepts only its own window flags: week or month for history, hour or day for apps.
// Two windows together, or a flag that belongs to another command, is a usage error.
TEST(InsightArguments, WindowsAndFlagsGoWithTheirCommands) {
    struct Case {
        std::vector<std::string_view> words;
        std::optional<double> window;  // absent: a usage error
    };
    const Case cases[] = {
        {{"history"}, std::nullopt},  // parsed; the default window is the command's
        {{"history", "--week"}, 7 * 86400.0}, {{"history", "--month", "--ascii"}, 30 * 86400.0},
        {{"apps", "--hour"}, 3600.0},         {{"apps", "--day", "--json"}, 86400.0},
    };
    for (const auto& c : cases) {
        auto parsed = parseArguments(c.words);
        ASSERT_TRUE(parsed.ok()) << c.words[0];
        EXPECT_EQ(parsed->windowSeconds, c.window) << c.words[0];
    }
    // Each entry has at least two words, since the failure message prints words[1].
    const std::vector<std::vector<std::string_view>> wrong = {
        {"history", "--hour"}, {"apps", "--week"},          {"history", "--day", "--week"},
        {"health", "--ascii"}, {"battery", "--bar"},        {"alerts", "--state-dir", "/x"},
        {"drain", "--month"},  {"chargers", "--state-dir"},
    };
    for (const auto& words : wrong) {
        EXPECT_FALSE(parseArguments(words).ok()) << words[0] << " " << words[1];
    }
    auto bar = parseArguments(std::vector<std::string_view>{"status", "--bar", "--json"});
    ASSERT_TRUE(bar.ok());
    EXPECT_TRUE(bar->bar && bar->json);
    auto alerts = parseArguments(std::vector<std::string_view>{"alerts", "disable", "tooHot"});
    ASSERT_TRUE(alerts.ok());
    // Words after the alerts command are kept in order for runAlertsCommand.
    EXPECT_EQ(alerts->words, (std::vector<std::string>{"disable", "tooHot"}));
}

// Every alert starts enabled, and the list keeps a fixed order whatever was changed.
TEST(AlertsCommand, ListsEnablesAndDisables) {
    FakeEnv env;
    const std::string config = "/home/u/.config/orvano";
    auto run = [&](std::vector<std::string> words, std::string& out) {
        std::string err;
        out.clear();
        return runAlertsCommand(env, config, words, out, err);
    };
    std::string out;
    EXPECT_EQ(run({}, out), exitOk);
    EXPECT_EQ(out, "slowCharger: on\ntooHot: on\nlowBattery: on\n");
    EXPECT_FALSE(env.files.count(config + "/alerts.json"));  // listing writes nothing

    EXPECT_EQ(run({"disable", "lowBattery"}, out), exitOk);
    EXPECT_EQ(run({"disable", "slowCharger"}, out), exitOk);
    EXPECT_EQ(run({"enable", "slowCharger"}, out), exitOk);
    EXPECT_EQ(out, "slowCharger: on\ntooHot: on\nlowBattery: off\n");
    // The stored choice holds the enabled kinds, not the disabled ones.
    EXPECT_EQ(*loadAlertChoice(env, config),
              (std::set<AlertKind>{AlertKind::slowCharger, AlertKind::tooHot}));

    // Names in any case.
    EXPECT_EQ(run({"disable", "TOOHOT"}, out), exitOk);
    EXPECT_EQ(run({"enable", "toohot"}, out), exitOk);
    EXPECT_EQ(out, "slowCharger: on\ntooHot: on\nlowBattery: off\n");
    // A missing name, an unknown name, an unknown verb and an extra word each give exitUsage.
    for (auto words : std::vector<std::vector<std::string>>{
             {"disable"}, {"disable", "hot"}, {"mute", "tooHot"}, {"enable", "tooHot", "x"}}) {
        EXPECT_EQ(run(words, out), exitUsage) << words[0];
    }
    // An unknown alert name in the stored file is a local-file error that names alerts.json.
    env.files[config + "/alerts.json"] = "[\"tooCold\"]";
    std::string err;
    EXPECT_EQ(runAlertsCommand(env, config, {}, out, err), exitLocalFile);
    EXPECT_NE(err.find("alerts.json"), std::string::npos);
}

// A null argument passes to the next one. The first non-null one decides, so a leading "C" wins
// over a later UTF-8 locale. Both "UTF-8" and "utf8" count, and all nulls mean no UTF-8.
TEST(LocaleIsUTF8, FirstSetVariableDecides) {
    EXPECT_TRUE(localeIsUTF8(nullptr, nullptr, "en_US.UTF-8"));
    EXPECT_TRUE(localeIsUTF8(nullptr, "C.utf8", "C"));
    EXPECT_FALSE(localeIsUTF8("C", nullptr, "en_US.UTF-8"));
    EXPECT_FALSE(localeIsUTF8("", "", "POSIX"));
    EXPECT_FALSE(localeIsUTF8(nullptr, nullptr, nullptr));
}

}  // namespace
}  // namespace orvano
