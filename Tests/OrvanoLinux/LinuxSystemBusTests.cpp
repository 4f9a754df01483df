// The system-bus clients (power-profiles-daemon, the logind idle inhibitor)
// against python3-dbusmock's stand-ins on a private bus that
// DBUS_SYSTEM_BUS_ADDRESS points at. Skipped where dbus-daemon or dbusmock is
// missing.

#include <gtest/gtest.h>
#include <systemd/sd-bus.h>

#include <cstdint>
#include <cstdlib>
#include <tuple>
#include <vector>

#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoLinux/LinuxPowerProfiles.hpp"
#include "OrvanoLinux/PowerSupplyHardware.hpp"
#include "Support/FakePowerSupply.hpp"
#include "Support/PrivateBus.hpp"

namespace orvano {
namespace {

using testing::BusKind;
using testing::eventually;
using testing::PrivateBus;

class SystemBusTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A missing tool skips the test instead of failing it, while a bus that cannot start
        // aborts it before any client connects.
        if (!PrivateBus::available()) {
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        }
        ASSERT_TRUE(bus.start());
    }

    // gtest builds a fresh fixture for each TEST_F, so each test gets its own bus and a mock
    // started by one test never reaches another.
    PrivateBus bus{BusKind::system};
};

TEST_F(SystemBusTest, PowerProfilesOnTheDebianName) {
    // The template mock is seeded through its -p parameters with ActiveProfile performance, which
    // the first read must return.
    ASSERT_TRUE(bus.startMock(
        "net.hadess.PowerProfiles",
        {"--template", "power_profiles_daemon", "-p", R"({"ActiveProfile": "performance"})"}));
    LinuxPowerProfiles profiles;
    EXPECT_EQ(profiles.activeProfile(), "performance");
    // Each set is followed by a read, so a set that returned true but changed nothing would show
    // the old profile.
    EXPECT_TRUE(profiles.setActiveProfile("power-saver"));
    EXPECT_EQ(profiles.activeProfile(), "power-saver");
    EXPECT_TRUE(profiles.setActiveProfile("balanced"));
    EXPECT_EQ(profiles.activeProfile(), "balanced");
}

TEST_F(SystemBusTest, PowerProfilesOnTheNewerName) {
    const char* name = "org.freedesktop.UPower.PowerProfiles";
    const char* path = "/org/freedesktop/UPower/PowerProfiles";
    // There is no template here: a bare mock is started under the newer name and path, and the
    // ActiveProfile property is added afterwards through the mock's AddProperty method.
    ASSERT_TRUE(bus.startMock(name, {name, path, name}));
    ASSERT_TRUE(bus.call(
        name, path, "org.freedesktop.DBus.Mock", "AddProperty",
        [&](sd_bus_message* m) {
            // The signature ssv means interface, property name, then a variant whose inner
            // signature s and string value follow inline.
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
    // The first case uses the private bus as SetUp left it, where nobody owns the name; only the
    // second overwrites DBUS_SYSTEM_BUS_ADDRESS, so the order of the two cases matters.
    for (auto c :
         {Case{"bus without the daemon", nullptr}, Case{"no bus at all", PrivateBus::nowhere}}) {
        SCOPED_TRACE(c.name);
        if (c.address) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address, 1);
        }
        // The client is constructed after the address change, so it sees the address for this
        // case.
        LinuxPowerProfiles profiles;
        EXPECT_EQ(profiles.activeProfile(), std::nullopt);
        EXPECT_FALSE(profiles.setActiveProfile("power-saver"));
    }
}

using Inhibitor = std::tuple<std::string, std::string, std::string, std::string>;

// Reads logind's ListInhibitors reply, an array of (what, who, why, mode, uid, pid), and keeps
// only the four strings; the result of the call is ignored, so a failed call yields an empty list.
std::vector<Inhibitor> inhibitors(const PrivateBus& bus) {
    std::vector<Inhibitor> result;
    bus.call(
        "org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
        "ListInhibitors", nullptr, [&](sd_bus_message* m) {
            if (sd_bus_message_enter_container(m, 'a', "(ssssuu)") < 0) {
                return false;
            }
            const char *what, *who, *why, *mode;
            std::uint32_t uid, pid;
            // The loop ends when sd_bus_message_read returns 0 at the end of the array; a negative
            // error also ends it and keeps whatever was read so far.
            while (sd_bus_message_read(m, "(ssssuu)", &what, &who, &why, &mode, &uid, &pid) > 0) {
                // The string pointers point into the message, so they are copied into std::string
                // while the message is still alive.
                result.emplace_back(what, who, why, mode);
            }
            return sd_bus_message_exit_container(m) >= 0;
        });
    return result;
}

TEST_F(SystemBusTest, IdleInhibitorHeldWhileTheLockLives) {
    ASSERT_TRUE(bus.startMock("org.freedesktop.login1", {"--template", "logind"}));
    LinuxEnv env;
    auto lock = env.preventIdleSleep("Orvano is charging to your limit");
    // The result is checked for an error first, then for a null lock, before the inhibitor list is
    // compared.
    ASSERT_TRUE(lock) << lock.error().description;
    ASSERT_NE(*lock, nullptr);
    EXPECT_EQ(
        inhibitors(bus),
        (std::vector<Inhibitor>{{"idle", "Orvano", "Orvano is charging to your limit", "block"}}));
    lock->reset();
    // Destroying the lock through reset should release the inhibitor; the check polls with
    // eventually, because the mock may see the release only after reset returns.
    EXPECT_TRUE(eventually([this] { return inhibitors(bus).empty(); }));
}

// The fake kernel's battery, with idle sleep held off through the real
// logind client.
class KernelWithRealLogind : public FakePowerSupplyEnv {
  public:
    // Only idle sleep goes through LinuxEnv's real logind client; everything else stays with the
    // fake kernel, so the hardware layer meets the real error text.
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
        {"no bus at all", PrivateBus::nowhere,
         "asking logind to hold off idle sleep: connecting to the system bus: No such file or "
         "directory"},
    };
    // The order matters as in NoPowerProfilesDaemon: the unowned-name case must run before the
    // address is overwritten.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.address) {
            setenv("DBUS_SYSTEM_BUS_ADDRESS", c.address, 1);
        }
        auto lock = LinuxEnv().preventIdleSleep("Orvano is charging to your limit");
        ASSERT_FALSE(lock);
        EXPECT_EQ(lock.error().description, c.description);

        // The hardware layer is driven with the same failing client: apply still succeeds, no lock
        // is held, and the error text from preventIdleSleep is logged once behind the helper
        // prefix.
        KernelWithRealLogind kernel;
        kernel.install();
        PowerSupplyHardware hardware(
            kernel, nullptr,
            PowerSupplyHardware::Paths{FakePowerSupplyEnv::root, FakePowerSupplyEnv::ledRoot,
                                       "/proc/acpi/button/lid", "/var/lib/orvano/record"});
        ControlOutput output;
        output.preventIdleSleep = true;
        // The log is cleared after construction so that the probe's control-available line is not
        // compared.
        kernel.logLines.clear();
        EXPECT_TRUE(hardware.apply(output));
        EXPECT_FALSE(hardware.holdsIdleSleepLock());
        EXPECT_EQ(kernel.logLines, std::vector<std::string>{"Orvano helper: " + c.description});
    }
}

}  // namespace
}  // namespace orvano
