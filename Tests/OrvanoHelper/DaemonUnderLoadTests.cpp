// The whole daemon in-process with simulated hardware, ended by a termination
// signal while four clients keep it busy: the hardware's last command must be
// the hand-back, whatever request was in flight, and every client must see
// only whole answers and then the end of its connection.

#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <iostream>
#include <thread>
#include <vector>

#include "OrvanoCore/FakeHardware.hpp"
#include "OrvanoHelper/Daemon.hpp"
#include "Support/FakeEnv.hpp"
#include "Support/LoopThread.hpp"
#include "Support/SocketClient.hpp"

namespace orvano {
namespace {

// Every peer is root; the connection threads ask for it at the same time, so
// the answer is a constant.
class RootPeersEnv : public FakeEnv {
  public:
    Result<PeerIdentity> peerIdentity(int) override { return PeerIdentity{0, 1, {}}; }
};

std::string applyLine(int limit) {
    ChargeSettings settings;
    settings.limit = limit;
    return Wire::encode(Request::apply(settings, SessionState{})).value();
}

// Alternates two limits (so the controller keeps commanding the hardware)
// with status requests until the daemon ends the connection.
struct LoadClient {
    int answered = 0;
    std::string fault;

    void run(const std::string& path, std::atomic<int>& ready) {
        Client client(path);
        if (!client.connected()) {
            fault = "not connected";
            return;
        }
        const std::vector<std::string> lines = {applyLine(60), "{\"status\":{}}\n", applyLine(90)};
        for (int request = 0;; ++request) {
            if (!client.send(lines[static_cast<std::size_t>(request) % lines.size()])) {
                return;
            }
            auto line = client.readLine(10);
            if (!line) {
                if (!client.closedWithin(0)) {
                    fault = "no answer and no end within 10 s";
                }
                return;
            }
            auto response = Wire::decode<Response>(*line);
            if (!response || !response.value().is<Response::Status>()) {
                fault = "unexpected answer: " + *line;
                return;
            }
            if (++answered == 20) {
                ++ready;
            }
        }
    }
};

TEST(DaemonUnderLoad, HandsBackAndExitsZeroOnEachTerminationSignal) {
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        TempFolder folder;
        std::string socketPath = folder / "helper.sock";
        RootPeersEnv env;
        auto hardware = std::make_shared<FakeHardware>();
        hardware->info.percent = 75;  // between the two limits
        auto runner = std::make_unique<LoopThread>();
        std::unique_ptr<Daemon> daemon;
        auto started = runner->loop().callSync([&] {
            daemon = std::make_unique<Daemon>(
                Daemon::Services{env, runner->loop(), hardware, nullptr, LinuxLayout{}, {}},
                DaemonOptions{true, socketPath});
            return daemon->start(std::cerr);
        });
        ASSERT_TRUE(started.value_or(false));

        std::atomic<int> ready{0};
        std::vector<LoadClient> clients(SocketServer::slotCount);
        std::vector<std::thread> threads;
        for (auto& client : clients) {
            threads.emplace_back([&] { client.run(socketPath, ready); });
        }
        // Under way on every connection before the signal comes.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (ready < SocketServer::slotCount && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_EQ(ready, SocketServer::slotCount);

        kill(getpid(), signal);
        ASSERT_TRUE(runner->waitStopped(5));
        EXPECT_EQ(runner->stop(), 0);
        for (auto& thread : threads) {
            thread.join();  // each ends by itself once the daemon stops answering
        }
        for (const auto& client : clients) {
            EXPECT_EQ(client.fault, "");
            EXPECT_GE(client.answered, 20);
        }
        EXPECT_EQ(env.removed, std::vector<std::string>{socketPath});
        ASSERT_FALSE(hardware->calls.empty());
        EXPECT_EQ(hardware->calls.back(), FakeHardware::Call::restoreNormal());
        // Both limits were commanded while the load ran.
        EXPECT_GT(hardware->calls.size(), 4u);
        daemon.reset();
    }
}

}  // namespace
}  // namespace orvano
