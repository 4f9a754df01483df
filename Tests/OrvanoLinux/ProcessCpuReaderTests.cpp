#include "OrvanoLinux/ProcessCpuReader.hpp"

#include <gtest/gtest.h>

#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"

namespace orvano {
namespace {

TEST(AppFromUnit, NamesTheDesktopApplication) {
    struct Case {
        const char* unit;
        std::optional<std::string> app;
    };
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
    const Case cases[] = {
        {"app scope",
         "0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-gnome-org.gnome.Nautilus-77.scope\n",
         "/usr/bin/nautilus\0"s, "Nautilus"},
        {"no app unit: argv[0]", "0::/system.slice/NetworkManager.service\n",
         "/usr/sbin/NetworkManager\0--no-daemon\0"s, "NetworkManager"},
        {"argv[0] rewritten with arguments", "0::/user.slice\n", "sshd: alice [priv]"s, "sshd:"},
        {"kernel thread", "0::/\n", ""s, std::string(systemShareName)},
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
    auto stat = parseProcStat(
        "2402 (make (odd) name) R 2390 2402 2390 34816 2402 4194304 300 0 0 0 900 80 0 0 20 0 "
        "1 0 60000 20000000 800");
    ASSERT_TRUE(stat);
    EXPECT_EQ(*stat, (ProcStat{"make (odd) name", 980, 60000}));
    EXPECT_FALSE(parseProcStat("88 (broken"));
    EXPECT_FALSE(parseProcStat("9 (short) S 1 2 3"));
    EXPECT_FALSE(parseProcStat(""));
}

TEST(ParseTotalCpuTicks, SumsUserThroughSteal) {
    EXPECT_EQ(parseTotalCpuTicks("cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 1 1 1 1\n"), 36u);
    EXPECT_FALSE(parseTotalCpuTicks("cpu0 1 2 3\n"));
    EXPECT_FALSE(parseTotalCpuTicks("cpu  1 x 3\n"));
}

TEST(ProcessCpuReader, ReadsARecordedProcTree) {
    LinuxEnv env;
    ProcessCpuReader reader(env, ORVANO_TEST_DATA "/proc");
    auto sample = reader.read();
    ASSERT_TRUE(sample);
    EXPECT_EQ(sample->totalTicks, 40000u + 500 + 9000 + 150000 + 400 + 0 + 100 + 0);
    const std::map<std::int32_t, ProcessCpu> expected{
        {1, {"init", 500, 10}},           {412, {std::string(systemShareName), 25, 120}},
        {2301, {"firefox", 1800, 50000}}, {2377, {"gnome-terminal-server", 500, 52000}},
        {2402, {"make", 980, 60000}},
    };
    EXPECT_EQ(sample->processes, expected);  // 88's stat is cut short: left out

    EXPECT_FALSE(ProcessCpuReader(env, ORVANO_TEST_DATA "/no-such-proc").read());
}

}  // namespace
}  // namespace orvano
