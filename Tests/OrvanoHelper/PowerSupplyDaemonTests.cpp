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
    ChargeSettings settings;
    settings.limit = 80;
    auto apply = Wire::encode(Request::apply(settings, SessionState{}));
    ASSERT_TRUE(apply);
    ASSERT_TRUE(client.send(apply.value()));
    ASSERT_TRUE(client.readLine());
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

}  // namespace
}  // namespace orvano
