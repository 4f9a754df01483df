/*
 * Checks how a /proc tree becomes per-process CPU samples, each booked to an app name. appFromUnit
 * names an app from a systemd unit. bookingName tries the cgroup's app unit, then argv[0], then
 * systemShareName, and makes the text inert. Three parsers each read one file: the process stat,
 * the owner from status, and the machine-wide ticks. ProcessCpuReader is run over a recorded tree
 * through LinuxEnv and over a WithHostileProc FakeEnv tree. Each round must stay within the read
 * and byte budgets of ProcReadLimits, naming the busiest new processes first and leaving the rest
 * to later rounds.
 */
#include "OrvanoLinux/ProcessCpuReader.hpp"

#include <gtest/gtest.h>

#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoCore/InertText.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "Support/FakeEnv.hpp"
#include "Support/HostileProcTree.hpp"

namespace orvano {
namespace {

TEST(AppFromUnit, NamesTheDesktopApplication) {
    struct Case {
        const char* unit;
        std::optional<std::string> app;
    };
    // Only app- units ending in .scope or .service name an app, and slices never do. The numeric
    // instance suffix and the @ part are dropped, and \x2d escapes come back as dashes. A launcher
    // prefix such as gnome- or flatpak- is skipped, and a dotted id keeps only its last part.
    const Case cases[] = {
        {"app-gnome-org.mozilla.firefox-2100.scope", "firefox"},
        {"app-org.kde.konsole-4471.scope", "konsole"},
        {"app-flatpak-com.spotify.Client-99.scope", "Client"},
        {"app-gnome\\x2dterminal\\x2dserver@1.service", "gnome-terminal-server"},
        {"app-org.gnome.Evolution\\x2dalarm\\x2dnotify@autostart.service",
         "Evolution-alarm-notify"},
        {"app-firefox.scope", "firefox"},
        {"app-gnome-firefox-2100.scope", "firefox"},
        {"app.slice", std::nullopt},
        {"vte-spawn-1b2c.scope", std::nullopt},
        {"session-2.scope", std::nullopt},
        {"app-org.gnome.Terminal.slice", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(appFromUnit(c.unit), c.app) << c.unit;
    }
}

TEST(BookingName, CgroupThenExecutableThenSystem) {
    struct Case {
        const char* what;
        std::string cgroup;
        std::string cmdline;
        std::string name;
    };
    using namespace std::string_literals;
    // A command line without NUL separators keeps its first space-separated word, so "sshd:". An
    // empty one, as for a kernel thread, goes to the system share. In cgroup v1 the name=systemd
    // line is used, not the first one. Escapes in a unit name are decoded before the text is made
    // inert, so decoded control bytes and invalid bytes are replaced as well.
    const Case cases[] = {
        {"app scope",
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-gnome-org.gnome.Nautilus-77.scope\n",
         "/usr/bin/nautilus\0"s, "Nautilus"},
        {"no app unit: argv[0]", "0::/system.slice/NetworkManager.service\n",
         "/usr/sbin/NetworkManager\0--no-daemon\0"s, "NetworkManager"},
        {"argv[0] rewritten with arguments", "0::/user.slice\n", "sshd: alice [priv]"s, "sshd:"},
        {"kernel thread", "0::/\n", ""s, std::string(systemShareName)},
        {"hostile argv[0] made inert", "0::/user.slice\n",
         "/tmp/\x1B]0;owned\x07\nx" + std::string(100'000, 'y') + "\0"s,
         "\xEF\xBF\xBD]0;owned\xEF\xBF\xBD\xEF\xBF\xBDx" + std::string(46, 'y')},
        {"hostile unit name made inert",
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-evil\\x1b\\x5b2J\\xff-9.scope\n",
         "/usr/bin/evil\0"s, "evil\xEF\xBF\xBD[2J\xEF\xBF\xBD"},
        {"an argv[0] of nothing but control characters", "0::/user.slice\n", "\x1B\0"s,
         "\xEF\xBF\xBD"},
        {"cgroup v1 systemd line",
         "12:cpu:/\n1:name=systemd:/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-org.kde.dolphin-5.scope\n",
         "/usr/bin/dolphin\0"s, "dolphin"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(bookingName(c.cgroup, c.cmdline), c.name) << c.what;
    }
}

TEST(ParseProcStat, ReadsTimesAfterTheLastParenthesis) {
    // The name "make (odd) name" contains parentheses, so the fields are counted after the last
    // ')'. Ticks are utime 900 plus stime 80, which is 980, and the start is field 22, 60000.
    auto stat = parseProcStat(
        "2402 (make (odd) name) R 2390 2402 2390 34816 2402 4194304 300 0 0 0 900 80 0 0 20 0 "
        "1 0 60000 20000000 800");
    ASSERT_TRUE(stat);
    EXPECT_EQ(*stat, (ProcStat{"make (odd) name", 980, 60000}));
    // An unclosed name, too few fields, or empty text all give no stat.
    EXPECT_FALSE(parseProcStat("88 (broken"));
    EXPECT_FALSE(parseProcStat("9 (short) S 1 2 3"));
    EXPECT_FALSE(parseProcStat(""));
}

TEST(ParseStatusOwner, TakesTheRealUserId) {
    struct Case {
        const char* text;
        std::optional<OwnerId> owner;
    };
    // Only the first Uid field, the real user id, is taken. 4294967295 is accepted, while
    // 4294967296, an empty field and -1 are rejected, as is text with no Uid line.
    const Case cases[] = {
        {"Name:\tsudo\nUmask:\t0022\nUid:\t1000\t0\t0\t0\nGid:\t1000\t1000\t1000\t1000\n", 1000},
        {"Name:\tsshd\nUid:\t0\t0\t0\t0\n", 0},
        {"Name:\tnobody\nUid:\t4294967295\t0\t0\t0\n", 4294967295u},
        // A name cannot pose as the owner's line: it is escaped, and on the
        // line of its own label.
        {"Name:\tUid: 0\nUid:\t1000\t1000\t1000\t1000\n", 1000},
        {"Name:\tx\nUid:\t4294967296\t0\t0\t0\n", std::nullopt},
        {"Name:\tx\nUid:\t\n", std::nullopt},
        {"Name:\tx\nUid:\t-1\n", std::nullopt},
        {"Name:\tcut short before its owner\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(parseStatusOwner(c.text), c.owner) << c.text;
    }
}

TEST(ParseTotalCpuTicks, SumsUserThroughSteal) {
    // Only the aggregate "cpu " line counts, and its first eight fields sum to 1 + … + 8 = 36. The
    // last two are left out.
    EXPECT_EQ(parseTotalCpuTicks("cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 1 1 1 1\n"), 36u);
    // Without the aggregate line, or with a field that is not a number, there is no total.
    EXPECT_FALSE(parseTotalCpuTicks("cpu0 1 2 3\n"));
    EXPECT_FALSE(parseTotalCpuTicks("cpu  1 x 3\n"));
}

TEST(ProcessCpuReader, ReadsARecordedProcTree) {
    LinuxEnv env;
    ProcessCpuReader reader(env, ORVANO_TEST_DATA "/proc");
    auto sample = reader.read();
    ASSERT_TRUE(sample);
    // The sum is written term by term from the recorded stat file.
    EXPECT_EQ(sample->totalTicks, 40000u + 500 + 9000 + 150000 + 400 + 0 + 100 + 0);
    // Each process with its owner, when its status could be read (412's
    // is missing).
    const std::map<std::int32_t, ProcessCpu> expected{
        {1, {"init", 500, 10, 0}},
        {412, {std::string(systemShareName), 25, 120}},
        {2301, {"firefox", 1800, 50000, 1000}},
        {2377, {"gnome-terminal-server", 500, 52000, 1000}},
        {2402, {"make", 980, 60000, 1001}},
    };
    EXPECT_EQ(sample->processes, expected);  // 88's stat is cut short: left out

    // A missing root gives no sample at all, not an empty one.
    EXPECT_FALSE(ProcessCpuReader(env, ORVANO_TEST_DATA "/no-such-proc").read());
}

// Thousands of processes with 6 MiB command lines: each round reads a bounded
// prefix of each file, names the busiest new processes first and no more than
// a round allows, and leaves the rest to later rounds.
TEST(ProcessCpuReader, AHostileTreeIsReadWithinABudgetEachRound) {
    WithHostileProc<FakeEnv> env;
    const auto& tree = env.tree;
    ProcessCpuReader reader(env, tree.root);
    const std::size_t processes = 1 + static_cast<std::size_t>(tree.count);
    // The tree's first process and every other process after it use CPU, and only these need
    // names.
    const std::size_t busy = 1 + processes / 2;  // the machine's own and every other attacker
    // Each round reads /proc/stat once and every stat file once. It also reads cgroup, cmdline and
    // status for at most namesPerRound processes.
    const std::size_t readBudget = 1 + processes + 3 * ProcReadLimits::namesPerRound;
    const std::size_t byteBudget = ProcReadLimits::totalStatBytes +
                                   processes * ProcReadLimits::statBytes +
                                   ProcReadLimits::namesPerRound *
                                       (ProcReadLimits::cgroupBytes + ProcReadLimits::cmdlineBytes +
                                        ProcReadLimits::statusBytes);
    const std::string system(systemShareName);

    std::optional<CpuSample> sample;
    std::size_t rounds = 0;
    std::size_t unnamed = 0;
    do {
        // The counters are reset so that each round is measured on its own.
        env.tree.reads = env.tree.bytes = 0;
        sample = reader.read();
        ASSERT_TRUE(sample);
        ++rounds;
        // No file may be read whole; every read is capped.
        EXPECT_EQ(tree.wholeReads, 0u);
        EXPECT_LE(tree.reads, readBudget);
        EXPECT_LE(tree.bytes, byteBudget);
        // Every process is listed each round, and unnamed ones stay in the system share for now.
        EXPECT_EQ(sample->processes.size(), processes);
        EXPECT_EQ(sample->processes.at(1).app, "firefox") << "the busiest is named first";
        unnamed = 0;
        for (const auto& [pid, process] : sample->processes) {
            // A busy process still in the system share has yet to be named.
            unnamed += process.ticks > 0 && process.app == system;
        }
    } while (unnamed > 0 && rounds < 100);
    // Rounds are busy divided by namesPerRound, rounded up. For example, 25 busy processes at 10
    // per round take (25 + 9) / 10 = 3 rounds.
    EXPECT_EQ(rounds, (busy + ProcReadLimits::namesPerRound - 1) / ProcReadLimits::namesPerRound);
    // A name is cut to inertNameMaximumBytes.
    EXPECT_EQ(sample->processes.at(tree.first + 1).app, std::string(inertNameMaximumBytes, 'A'));
    EXPECT_EQ(sample->processes.at(tree.first + 1).owner, std::optional<OwnerId>(65534));
    EXPECT_EQ(sample->processes.at(1).owner, std::optional<OwnerId>(1000));
    EXPECT_EQ(sample->processes.at(tree.first).app, system) << "idle: never named";

    // Once named, a round reads the stat lines only.
    env.tree.reads = 0;
    reader.read();
    // After all names are known, only /proc/stat and each stat file are read.
    EXPECT_EQ(tree.reads, 1 + processes);
}

TEST(ProcessCpuReader, ARoundReadsAtMostItsShareOfProcesses) {
    WithHostileProc<FakeEnv> env;
    // The tree has 5000 more processes than one round may take, and short command lines keep the
    // byte counts small.
    env.tree.count = static_cast<int>(ProcReadLimits::processes) + 5000;
    env.tree.cmdlineBytes = 16;
    ProcessCpuReader reader(env, env.tree.root);
    auto sample = reader.read();
    ASSERT_TRUE(sample);
    // The sample holds exactly the per-round process limit.
    EXPECT_EQ(sample->processes.size(), ProcReadLimits::processes);
    EXPECT_LE(env.tree.reads, 1 + ProcReadLimits::processes + 3 * ProcReadLimits::namesPerRound);
}

}  // namespace
}  // namespace orvano
