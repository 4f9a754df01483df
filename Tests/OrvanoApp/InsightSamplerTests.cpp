// The Linux side of the recorder over a fake machine: a power_supply tree, a
// Type-C charger with its USB PD offers, and a /proc tree, all in FakeEnv.

#include "OrvanoApp/InsightSampler.hpp"

#include <gtest/gtest.h>

#include "OrvanoCore/Drain.hpp"
#include "OrvanoCore/Forecast.hpp"
#include "OrvanoCore/InertText.hpp"
#include "OrvanoCore/Text.hpp"
#include "OrvanoLinux/ProcessCpuReader.hpp"
#include "Support/FakeEnv.hpp"
#include "Support/HostileProcTree.hpp"

namespace orvano {
namespace {

// Root of the fake power_supply tree. Every battery and adapter file below is keyed under it, and
// readAdapterDetails is given the same root.
const std::string ps = "/sys/class/power_supply";
// Source capabilities of the connected partner, the charger. Each offer is a folder here holding a
// voltage in mV and a maximum_current in mA.
const std::string partner = "/sys/class/typec/port0-partner/usb_power_delivery/source-capabilities";
// Folder for the agent's records. It is created as a directory before any agent writes to it, and
// records() reads it back from the same place.
const std::string state = "/var/lib/orvano";

// A laptop with battery BAT0, a Mains supply and a USB-C supply, built to start unplugged at 80 %.
// total and browser are CPU tick counters that run() writes into /proc.
struct Machine : FakeEnv {
    // Ticks for the whole machine in /proc/stat. run() adds 400 a second, so a 60 s run adds
    // 24000.
    std::uint64_t total = 100'000;
    // Ticks for process 4242. run() adds 200 a second, half of the machine's increase.
    std::uint64_t browser = 1'000;

    Machine() {
        directories.insert(state);
        files[ps + "/BAT0/type"] = "Battery\n";
        files[ps + "/BAT0/present"] = "1\n";
        // Values are in the kernel's power_supply units: microvolts, microamp-hours and tenths of
        // a degree. health is 4500000 / 5000000 = 90 %, and temp 315 gives 31.5 °C.
        files[ps + "/BAT0/voltage_now"] = "12000000\n";
        files[ps + "/BAT0/voltage_min_design"] = "11400000\n";
        files[ps + "/BAT0/charge_full_design"] = "5000000\n";
        files[ps + "/BAT0/charge_full"] = "4500000\n";
        files[ps + "/BAT0/cycle_count"] = "312\n";
        files[ps + "/BAT0/temp"] = "315\n";
        files[ps + "/AC/type"] = "Mains\n";
        files[ps + "/ucsi-source-psy-USBC000:001/type"] = "USB\n";
        // Rated at 20 V and 3.25 A, which gives the expected 65 W. It delivers 20 V at 3 A now.
        files[ps + "/ucsi-source-psy-USBC000:001/voltage_max"] = "20000000\n";
        files[ps + "/ucsi-source-psy-USBC000:001/current_max"] = "3250000\n";
        files[ps + "/ucsi-source-psy-USBC000:001/voltage_now"] = "20000000\n";
        files[ps + "/ucsi-source-psy-USBC000:001/current_now"] = "3000000\n";
        // Three fixed offers and one programmable. Only the fixed ones appear in the parsed
        // offers, and 3250 mA becomes 3.25 A.
        const char* offers[][3] = {{"1:fixed_supply", "5000mV", "3000mA"},
                                   {"2:fixed_supply", "9000mV", "3000mA"},
                                   {"3:fixed_supply", "20000mV", "3250mA"},
                                   {"4:programmable_supply", "21000mV", "3000mA"}};
        for (const auto& offer : offers) {
            files[partner + "/" + offer[0] + "/voltage"] = std::string(offer[1]) + "\n";
            files[partner + "/" + offer[0] + "/maximum_current"] = std::string(offer[2]) + "\n";
        }
        // The laptop's own port offers 5 V to devices: never the charger's.
        files
            ["/sys/class/typec/port0/usb_power_delivery/source-capabilities/1:fixed_supply/"
             "voltage"] = "5000mV\n";
        // Every supply is offline at first, so readAdapterDetails finds no adapter until plug() is
        // called.
        unplug(80);
    }

    // Takes both supplies offline and sets a discharge current, so energy can be booked from
    // voltage times current.
    void unplug(int percent) {
        files[ps + "/AC/online"] = "0\n";
        files[ps + "/ucsi-source-psy-USBC000:001/online"] = "0\n";
        files[ps + "/BAT0/status"] = "Discharging\n";
        files[ps + "/BAT0/current_now"] = "1000000\n";  // 12 W at 12 V
        files[ps + "/BAT0/capacity"] = std::to_string(percent) + "\n";
    }

    // Brings only the USB supply online. AC stays offline, and current_now keeps the value
    // unplug() wrote.
    void plug(int percent) {
        files[ps + "/ucsi-source-psy-USBC000:001/online"] = "1\n";
        files[ps + "/BAT0/status"] = "Charging\n";
        files[ps + "/BAT0/capacity"] = std::to_string(percent) + "\n";
    }

    // A minute of a browser at half of all CPU time.
    void run(double seconds) {
        // With seconds = 60, total grows by 24000 and browser by 12000, so the browser's share of
        // CPU time is 0.5.
        total += static_cast<std::uint64_t>(seconds * 400);
        browser += static_cast<std::uint64_t>(seconds * 200);
        // The wall clock moves by the same amount, so the agent measures the same interval the
        // ticks cover.
        wallClock = wallClock + seconds;
        files["/proc/stat"] = "cpu  " + std::to_string(total) + " 0 0 0 0 0 0 0 0 0\n";
        // In the proc(5) stat layout, utime is the 14th field, here the browser counter, and
        // starttime is 5000.
        files["/proc/4242/stat"] = "4242 (firefox) S 1 1 1 0 -1 0 0 0 0 0 " +
                                   std::to_string(browser) + " 0 0 0 20 0 1 0 5000 1 1 1 1 1 1 1\n";
        // The cgroup puts 4242 in an app scope under a user-1000 slice.
        files["/proc/4242/cgroup"] =
            "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
            "app-gnome-org.mozilla.firefox-4242.scope\n";
        // Length 25 keeps the NUL that ends argv[0], which the literal alone would drop: the path
        // is 24 characters long.
        files["/proc/4242/cmdline"] = std::string("/usr/lib/firefox/firefox\0", 25);
    }

    template <class T>
    std::vector<T> records(std::string_view name) {
        // Reads the state folder back with a separate store. A failed load returns an empty
        // vector, so tests can check for no records.
        InsightStore reader(*this, state, false);
        auto loaded = reader.load<T>(name);
        return loaded ? *loaded : std::vector<T>{};
    }
};

// Points the agent at the fake state folder with shareRecords off.
InsightPaths paths() {
    InsightPaths p;
    p.stateFolder = state;
    p.shareRecords = false;
    return p;
}

TEST(ReadAdapterDetails, TheOnlineAdapterWithItsPartnersOffers) {
    Machine machine;
    // Right after construction every supply is offline, so readAdapterDetails returns nothing.
    EXPECT_FALSE(readAdapterDetails(machine, ps, "/sys/class/typec"));
    machine.plug(50);
    auto details = readAdapterDetails(machine, ps, "/sys/class/typec");
    ASSERT_TRUE(details);
    auto info = ChargerInfo::parse(*details);
    ASSERT_TRUE(info);
    EXPECT_EQ(info->name, "ucsi-source-psy-USBC000:001");  // no model_name: the supply's name
    EXPECT_EQ(info->watts, 65.0);
    EXPECT_EQ(info->volts, 20.0);
    EXPECT_EQ(info->amps, 3.0);
    // The programmable 21 V offer is left out. The port0 file holding 5000mV is not the partner's,
    // so it is left out too.
    EXPECT_EQ(info->offers, (std::vector<PowerOffer>{{5, 3}, {9, 3}, {20, 3.25}}));
    // 60 matches the 20 V × 3 A measured now, below the 65 W the adapter is rated for.
    EXPECT_EQ(verdict(*info), ChargerVerdict::cableLimited(60));
}

// USB PD sources report 2 (programmable) or 3 (fixed) while online.
TEST(ReadAdapterDetails, AnyNonZeroOnlineIsOnline) {
    // Each value is written over plug()'s "1" before readAdapterDetails runs.
    for (const char* online : {"1\n", "2\n", "3\n"}) {
        SCOPED_TRACE(online);
        Machine machine;
        machine.plug(50);
        machine.files[ps + "/ucsi-source-psy-USBC000:001/online"] = online;
        auto details = readAdapterDetails(machine, ps, "/sys/class/typec");
        ASSERT_TRUE(details);
        EXPECT_EQ(ChargerInfo::parse(*details)->watts, 65.0);
    }
}

TEST(InsightAgent, RecordsAMachineThroughItsHooks) {
    Machine machine;
    // A fixed start time, so every record falls at the same point in time on each run.
    machine.wallClock = Date{1'797'033'600};
    // run(0) writes the /proc files without moving time. The first onSample takes its baseline
    // from them.
    machine.run(0);
    InsightAgent agent(machine, paths());
    agent.onSample();
    machine.run(60);
    agent.onSample();
    // A one-point drop while still on battery. The second minute ends at the sleep hook, which
    // books it too.
    machine.unplug(79);
    machine.run(60);
    agent.onWillSleep();

    // Two minutes at 12 W, half of it the browser's CPU time.
    const auto buckets = machine.records<EnergyBucket>(InsightFiles::energy);
    // Both minutes go into a single bucket. 12 W × 120 s / 3600 = 0.4 Wh, split 0.2 Wh to firefox
    // and 0.2 Wh to the system share.
    ASSERT_EQ(buckets.size(), 1u);
    EXPECT_NEAR(buckets[0].wh.at("firefox"), 12.0 * 120 / 3600 / 2, 1e-9);
    EXPECT_NEAR(buckets[0].wh.at(std::string(systemShareName)), 12.0 * 120 / 3600 / 2, 1e-9);
    const auto health = machine.records<HealthSnapshot>(InsightFiles::health);
    ASSERT_EQ(health.size(), 1u);
    // 4500000 / 5000000 gives 90 %. The cycle count is read as written.
    EXPECT_EQ(health[0].healthPercent, 90.0);
    EXPECT_EQ(health[0].cycles, 312);

    // Asleep six hours, woken on the adapter that was plugged in meanwhile.
    machine.wallClock = machine.wallClock + 6 * 3600;
    machine.plug(70);
    agent.onWake();
    // The adapter is online at wake, so the six hours asleep produce no drain record.
    EXPECT_TRUE(machine.records<DrainEvent>(InsightFiles::drains).empty());  // plugged at wake
    const auto chargers = machine.records<ChargerRecord>(InsightFiles::chargers);
    ASSERT_EQ(chargers.size(), 1u);
    // Both figures are 20 V × 3.25 A = 65.
    EXPECT_EQ(chargers[0].bestWatts, 65);
    EXPECT_EQ(chargers[0].maxOfferWatts, 65);
    EXPECT_EQ(chargers[0].timesConnected, 1);
    const auto coarse = machine.records<ChargePoint>(InsightFiles::chargeCoarse);
    ASSERT_FALSE(coarse.empty());
    EXPECT_EQ(coarse.back().percent, 70);
    EXPECT_EQ(coarse.back().adapterWatts, 65.0);
    // 315 tenths from BAT0/temp.
    EXPECT_EQ(coarse.back().temperatureC, 31.5);
    // Every step above ran without writing to the log.
    EXPECT_TRUE(machine.logLines.empty());
}

// Names a local user can give a process (exec -a, rewriting argv[0]), as
// the records keep them.
TEST(InsightAgent, HostileNamesAreRecordedInert) {
    // Three bytes that stand in the expected names for each character that cannot be kept.
    const std::string fffd = "\xEF\xBF\xBD";
    struct Case {
        const char* what;
        std::string argv0;
        std::string recorded;
    };
    // Expected names: each escape and control byte becomes fffd, text after a space in argv[0] is
    // dropped, 100000 bytes are cut to inertNameMaximumBytes, each invalid byte becomes fffd, and
    // markup stays as written.
    const Case cases[] = {
        {"escape sequences", "\x1B]0;owned\x07\x1B[2J", fffd + "]0;owned" + fffd + fffd + "[2J"},
        {"newline", "evil\nFAKE LINE", "evil" + fffd + "FAKE"},
        {"100 KB", std::string(100'000, 'x'), std::string(inertNameMaximumBytes, 'x')},
        {"invalid UTF-8", "\xFF\xFEname", fffd + fffd + "name"},
        {"markup", "<i>x&amp;", "<i>x&amp;"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Machine machine;
        machine.wallClock = Date{1'797'033'600};
        // CPU ticks of process 5000. The 4000 added later give it energy to book.
        std::uint64_t ticks = 10;
        auto hostile = [&] {
            machine.files["/proc/5000/stat"] = "5000 (x) S 1 1 1 0 -1 0 0 0 0 0 " +
                                               std::to_string(ticks) +
                                               " 0 0 0 20 0 1 0 7000 1 1 1 1 1 1 1\n";
            machine.files["/proc/5000/cgroup"] = "0::/user.slice/user-1001.slice/session-3.scope\n";
            // argv[0], a NUL, then an argument. None of the expected names include the argument.
            machine.files["/proc/5000/cmdline"] = c.argv0 + std::string(1, '\0') + "arg";
        };
        machine.run(0);
        hostile();
        InsightAgent agent(machine, paths());
        agent.onSample();
        machine.run(60);
        ticks += 4000;
        hostile();
        agent.onSample();
        agent.onWillSleep();

        const auto buckets = machine.records<EnergyBucket>(InsightFiles::energy);
        ASSERT_EQ(buckets.size(), 1u);
        // The name is booked exactly once, under its made-inert form.
        EXPECT_EQ(buckets[0].wh.count(c.recorded), 1u);
        for (const auto& [name, wh] : buckets[0].wh) {
            // Every booked name, not only the hostile one, must be valid UTF-8, within the byte
            // limit, and free of ESC, LF and CR.
            EXPECT_TRUE(isValidUTF8(name) && name.size() <= inertNameMaximumBytes) << name;
            EXPECT_EQ(name.find_first_of("\x1B\n\r"), std::string::npos) << name;
        }
        EXPECT_TRUE(machine.logLines.empty());
    }
}

// Thousands of attacker's processes with 6 MiB command lines: each of the
// agent's rounds reads a bounded amount, and the records stay small and valid.
TEST(InsightAgent, SamplesAHostileTreeWithinABudgetEachRound) {
    WithHostileProc<Machine> machine;
    machine.wallClock = Date{1'797'033'600};
    const auto processes = static_cast<std::size_t>(machine.tree.count) + 1;
    // Per round: /proc/stat up to totalStatBytes, one stat read per process, and cgroup, cmdline
    // and status reads for at most namesPerRound processes.
    const std::size_t byteBudget = ProcReadLimits::totalStatBytes +
                                   processes * ProcReadLimits::statBytes +
                                   ProcReadLimits::namesPerRound *
                                       (ProcReadLimits::cgroupBytes + ProcReadLimits::cmdlineBytes +
                                        ProcReadLimits::statusBytes);
    InsightAgent agent(machine, paths());
    for (int round = 0; round < 20; ++round) {
        // The counters are reset each round, so both bounds hold for a single round.
        machine.tree.reads = machine.tree.bytes = 0;
        // The machine's total grows each round so processes show CPU use. Each round is 30 s
        // apart.
        machine.tree.totalTicks += 100'000;
        machine.wallClock = machine.wallClock + 30;
        agent.onSample();
        EXPECT_EQ(machine.tree.wholeReads, 0u);
        // One /proc/stat read, one stat read per process, and three more reads per named process:
        // the same shape as the byte budget.
        EXPECT_LE(machine.tree.reads, 1 + processes + 3 * ProcReadLimits::namesPerRound);
        EXPECT_LE(machine.tree.bytes, byteBudget);
    }
    agent.onWillSleep();
    for (const auto& [path, contents] : machine.files) {
        // Only files in the state folder are checked, each against 64 KiB.
        if (path.starts_with(state)) {
            EXPECT_LE(contents.size(), 64u * 1024) << path;
        }
    }
    const auto buckets = machine.records<EnergyBucket>(InsightFiles::energy);
    ASSERT_FALSE(buckets.empty());
    // Booked under its owner, whom the tree's status file names.
    ASSERT_TRUE(buckets.back().owned.contains(1000));
    // firefox under uid 1000 got a positive share of the energy.
    EXPECT_GT(buckets.back().owned.at(1000).at("firefox"), 0);
    EXPECT_TRUE(machine.logLines.empty());
}

}  // namespace
}  // namespace orvano
