// The system-bus clients (power-profiles-daemon, the logind idle inhibitor)
// against python3-dbusmock's stand-ins on a private bus that
// DBUS_SYSTEM_BUS_ADDRESS points at. Skipped where dbus-daemon or dbusmock is
// missing.

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <thread>
#include <tuple>
#include <vector>

#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/LinuxPowerProfiles.hpp"
#include "OrvanoLinux/PowerSupplyHardware.hpp"
#include "Support/FakePowerSupply.hpp"

extern char** environ;

namespace orvano {
namespace {

constexpr const char* python = "/usr/bin/python3";

bool eventually(const std::function<bool()>& condition, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts a program with an empty signal mask; -1 when it cannot be started.
pid_t spawn(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    return pid;
}

void stop(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

bool dbusmockInstalled() {
    pid_t pid = spawn({python, "-c", "import dbusmock"});
    int status = 0;
    return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
           WEXITSTATUS(status) == 0;
}

// One method call on the private system bus; the reply is handed to `read`.
bool call(const char* destination, const char* path, const char* interface, const char* method,
          const std::function<bool(sd_bus_message*)>& append,
          const std::function<bool(sd_bus_message*)>& read) {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) {
        return false;
    }
    sd_bus_message* message = nullptr;
    sd_bus_message* reply = nullptr;
    sd_bus_error error = SD_BUS_ERROR_NULL;
    bool ok =
        sd_bus_message_new_method_call(bus, &message, destination, path, interface, method) >= 0 &&
        (!append || append(message)) && sd_bus_call(bus, message, 5'000'000, &error, &reply) >= 0 &&
        (!read || read(reply));
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(message);
    sd_bus_flush_close_unref(bus);
    return ok;
}

bool nameHasOwner(const char* name) {
    int owned = 0;
    bool ok = call(
        "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
        [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name) >= 0; },
        [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &owned) >= 0; });
    return ok && owned;
}

class SystemBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0 || !dbusmockInstalled()) {
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        }
        char pattern[] = "/tmp/orvano-bus-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder_ = pattern;
        std::string address = "unix:path=" + (folder_ / "bus").string();
        busDaemon_ = spawn({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=" + address});
        ASSERT_GT(busDaemon_, 0);
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
        ASSERT_TRUE(eventually([] { return nameHasOwner("org.freedesktop.DBus"); }));
    }

    void TearDown() override {
        for (auto& pid : mocks_) {
            stop(pid);
        }
        stop(busDaemon_);
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    // A dbusmock stand-in on the private bus; waits until it owns `name`.
    void startMock(const char* name, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {python, "-m", "dbusmock", "--system"});
        pid_t pid = spawn(arguments);
        ASSERT_GT(pid, 0);
        mocks_.push_back(pid);
        ASSERT_TRUE(eventually([&] { return nameHasOwner(name); })) << name;
    }

    std::filesystem::path folder_;
    pid_t busDaemon_ = -1;
    std::vector<pid_t> mocks_;
};

TEST_F(SystemBusTest, PowerProfilesOnTheDebianName) {
    startMock("net.hadess.PowerProfiles",
              {"--template", "power_profiles_daemon", "-p", R"({"ActiveProfile": "performance"})"});
    LinuxPowerProfiles profiles;
    EXPECT_EQ(profiles.activeProfile(), "performance");
    EXPECT_TRUE(profiles.setActiveProfile("power-saver"));
    EXPECT_EQ(profiles.activeProfile(), "power-saver");
    EXPECT_TRUE(profiles.setActiveProfile("balanced"));
    EXPECT_EQ(profiles.activeProfile(), "balanced");
}

TEST_F(SystemBusTest, PowerProfilesOnTheNewerName) {
    const char* name = "org.freedesktop.UPower.PowerProfiles";
    const char* path = "/org/freedesktop/UPower/PowerProfiles";
    startMock(name, {name, path, name});
    ASSERT_TRUE(call(
        name, path, "org.freedesktop.DBus.Mock", "AddProperty",
        [&](sd_bus_message* m) {
            return sd_bus_message_append(m, "ssv", name, "ActiveProfile", "s", "balanced") >= 0;
        },
        nullptr));
    LinuxPowerProfiles profiles;
    EXPECT_EQ(profiles.activeProfile(), "balanced");
    EXPECT_TRUE(profiles.setActiveProfile("power-saver"));
    EXPECT_EQ(profiles.activeProfile(), "power-saver");
}

TEST_F(SystemBusTest, NoPowerProfilesDaemon) {
    struct Case {
        const char* name;
        const char* address;  // absent: the private bus, with nobody on it
    };
    for (auto c : {Case{"bus without the daemon", nullptr},
                   Case{"no bus at all", "unix:path=/nonexistent/orvano-bus"}}) {
        SCOPED_TRACE(c.name);
        if (c.address) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address, 1);
        }
        LinuxPowerProfiles profiles;
        EXPECT_EQ(profiles.activeProfile(), std::nullopt);
        EXPECT_FALSE(profiles.setActiveProfile("power-saver"));
    }
}

using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;

std::vector<Inhibitor> inhibitors() {
    std::vector<Inhibitor> result;
    call("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
         "ListInhibitors", nullptr, [&](sd_bus_message* m) {
             if (sd_bus_message_enter_container(m, 'a', "(ssssuu)") < 0) {
                 return false;
             }
             const char *what, *who, *why, *mode;
             std::uint32_t uid, pid;
             while (sd_bus_message_read(m, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
                 result.emplace_back(what, who, why, mode);
             }
             return sd_bus_message_exit_container(m) >= 0;
         });
    return result;
}

TEST_F(SystemBusTest, IdleInhibitorHeldWhileTheLockLives) {
    startMock("org.freedesktop.login1", {"--template", "logind"});
    LinuxEnv env;
    auto lock = env.preventIdleSleep("Orvano is charging to your limit");
    ASSERT_TRUE(lock) << lock.error().description;
    ASSERT_NE(*lock, nullptr);
    EXPECT_EQ(
        inhibitors(),
        (std::vector<Inhibitor>{{"idle", "Orvano", "Orvano is charging to your limit", "block"}}));
    lock->reset();
    EXPECT_TRUE(eventually([] { return inhibitors().empty(); }));
}

// The fake kernel's battery, with idle sleep held off through the real
// logind client.
class KernelWithRealLogind : public FakePowerSupplyEnv {
  public:
    Result<std::unique_ptr<HeldLock>> preventIdleSleep(const std::string& why) override {
        return LinuxEnv().preventIdleSleep(why);
    }
};

TEST_F(SystemBusTest, NoLogindMeansNoLockAndTheLogSaysWhy) {
    struct Case {
        const char* name;
        const char* address;  // absent: the private bus, with nobody on it
        std::string description;
    };
    const Case cases[] = {
        {"bus without logind", nullptr,
         "asking logind to hold off idle sleep: org.freedesktop.DBus.Error.ServiceUnknown: The "
         "name org.freedesktop.login1 was not provided by any .service files"},
        {"no bus at all", "unix:path=/nonexistent/orvano-bus",
         "asking logind to hold off idle sleep: connecting to the system bus: No such file or "
         "directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.address) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address, 1);
        }
        auto lock = LinuxEnv().preventIdleSleep("Orvano is charging to your limit");
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().description, c.description);

        KernelWithRealLogind kernel;
        kernel.install();
        PowerSupplyHardware hardware(
            kernel, nullptr,
            PowerSupplyHardware::Paths{FakePowerSupplyEnv::root, FakePowerSupplyEnv::ledRoot,
                                       "/proc/acpi/button/lid", "/var/lib/orvano/record"});
        ControlOutput output;
        output.preventIdleSleep = true;
        kernel.logLines.clear();
        EXPECT_TRUE(hardware.apply(output));
        EXPECT_FALSE(hardware.holdsIdleSleepLock());
        EXPECT_EQ(kernel.logLines, std::vector<std::string>{"Orvano helper: " + c.description});
    }
}

}  // namespace
}  // namespace orvano
