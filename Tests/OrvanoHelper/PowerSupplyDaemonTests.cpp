// The daemon in-process on PowerSupplyHardware over a kernel-like battery:
// what reaches charge_behaviour through the socket, a wake and a stop.

#include <gtest/gtest.h>

#include <csignal>
#include <sstream>

#include "OrvanoHelper/Daemon.hpp"
#include "OrvanoLinux/PowerSupplyHardware.hpp"
#include "Support/FakePowerSource.hpp"
#include "Support/FakePowerSupply.hpp"
#include "Support/LoopThread.hpp"
#include "Support/SocketClient.hpp"

namespace orvano {
namespace {

// Every peer is root, and the client is installed, so control stays on.
class MachineEnv : public FakePowerSupplyEnv {
  public:
    Result<PeerIdentity> peerIdentity(int) override { return PeerIdentity{0, 1, {}}; }
};

class PowerSupplyDaemonTest : public ::testing::Test {
  protected:
    PowerSupplyDaemonTest() {
        env.install();
        env.files[layout.installedClient] = "";
    }
    ~PowerSupplyDaemonTest() override {
        runner.stop();
        daemon.reset();
    }

    void start() {
        auto source = std::make_unique<FakePowerSource>();
        power = source.get();
        auto started = runner.loop().callSync([&] {
            auto hardware = std::make_shared<PowerSupplyHardware>(
                env, nullptr,
                PowerSupplyHardware::Paths{FakePowerSupplyEnv::root, FakePowerSupplyEnv::ledRoot,
                                           folder / "no-lid", folder / "state/found.json"});
            daemon = std::make_unique<Daemon>(
                Daemon::Services{env, runner.loop(), hardware, std::move(source), layout, {}},
                DaemonOptions{false, socketPath});
            std::ostringstream errors;
            return daemon->start(errors);
        });
        ASSERT_TRUE(started.value_or(false));
    }

    // The attribute as the driver holds it, read on the loop thread.
    std::string behaviour() {
        return runner.loop().callSync([&] { return env.behaviour; }).value_or("?");
    }

    TempFolder folder;
    std::string socketPath = folder / "helper.sock";
    MachineEnv env;  // loop thread only while the loop runs
    LinuxLayout layout;
    LoopThread runner;
    FakePowerSource* power = nullptr;
    std::unique_ptr<Daemon> daemon;
};

TEST_F(PowerSupplyDaemonTest, HoldsAtTheLimitReappliesAfterWakeAndHandsBackOnStop) {
    env.percent = 80;
    env.refresh();
    start();
    Client client(socketPath);
    ASSERT_TRUE(client.apply(80));
    EXPECT_EQ(behaviour(), "inhibit-charge");

    // The driver resets the attribute across suspend and tells nobody; the
    // wake's power-change tick puts it back.
    runner.loop().runSync([&] {
        env.behaviour = "auto";
        env.refresh();
        power->send(PowerMessage::hasPoweredOn);
    });
    EXPECT_EQ(behaviour(), "inhibit-charge");

    kill(getpid(), SIGTERM);
    ASSERT_TRUE(runner.waitStopped(5));
    EXPECT_EQ(runner.stop(), 0);
    EXPECT_EQ(env.behaviour, "auto");
}

// The helper killed outright (SIGKILL, a crash) hands nothing back itself:
// the service manager then runs `orvano-helper --restore-only`, a fresh
// process that knows only the machine, and that puts charging back.
TEST_F(PowerSupplyDaemonTest, RestoreOnlyHandsBackWhatAKilledHelperHeld) {
    env.percent = 80;
    env.refresh();
    start();
    Client client(socketPath);
    ASSERT_TRUE(client.apply(80));
    ASSERT_EQ(behaviour(), "inhibit-charge");

    // Killed: the loop ends and the daemon goes without shutdown().
    runner.stop();
    daemon.reset();
    ASSERT_EQ(env.behaviour, "inhibit-charge");

    auto fresh = [&] {
        return std::make_unique<PowerSupplyHardware>(
            env, nullptr,
            PowerSupplyHardware::Paths{FakePowerSupplyEnv::root, FakePowerSupplyEnv::ledRoot,
                                       folder / "no-lid", folder / "state/found.json"});
    };
    EXPECT_EQ(restoreOnly(*fresh()), 0);
    EXPECT_EQ(env.behaviour, "auto");

    struct Case {
        const char* held;
        bool refusesEverything;  // the driver refuses every write
        int status;
        const char* left;
    };
    for (auto c : {Case{"force-discharge", false, 0, "auto"}, Case{"auto", true, 0, "auto"},
                   Case{"inhibit-charge", true, 1, "inhibit-charge"}}) {
        SCOPED_TRACE(::testing::Message() << c.held << (c.refusesEverything ? ", refused" : ""));
        env.refusesEverything = false;
        env.behaviour = c.held;
        env.refresh();
        auto hardware = fresh();
        env.refusesEverything = c.refusesEverything;
        EXPECT_EQ(restoreOnly(*hardware), c.status);
        EXPECT_EQ(env.behaviour, c.left);
    }
}

}  // namespace
}  // namespace orvano
