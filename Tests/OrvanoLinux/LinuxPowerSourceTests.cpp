// The logind side of the Linux power source, against a stand-in logind on a
// private message bus.

#include "OrvanoLinux/LinuxPowerSource.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "Support/FakeEnv.hpp"
#include "Support/LoopThread.hpp"
#include "Support/SocketClient.hpp"

extern char** environ;

namespace orvano {
namespace {

bool eventually(const std::function<bool()>& condition, double seconds = 5.0) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// True once every copy of the lock descriptor handed out has been closed.
bool released(int readEnd) {
    pollfd wait{readEnd, POLLIN, 0};
    return poll(&wait, 1, 0) == 1 && (wait.revents & POLLHUP);
}

// Just enough of systemd-logind: Inhibit hands out a pipe's write end as the
// lock and keeps the read end to watch it; PrepareForSleep is emitted on
// demand. Runs its own bus connection on its own thread.
class FakeLogind {
  public:
    struct Inhibition {
        std::string what, who, why, mode;
        int readEnd = -1;
    };

    explicit FakeLogind(const std::string& address) {
        thread_ = std::thread([this, address] { run(address); });
        eventually([this] { return ready_.load(); });
    }
    ~FakeLogind() {
        stop_ = true;
        thread_.join();
        for (auto& inhibition : inhibitions_) {
            close(inhibition.readEnd);
        }
    }

    bool ready() const { return ready_ && registered_; }
    void emitPrepareForSleep(bool sleeping) { pending_ = sleeping ? 1 : 0; }

    std::vector<Inhibition> inhibitions() {
        std::lock_guard lock(mutex_);
        return inhibitions_;
    }

  private:
    static int onInhibit(sd_bus_message* message, void* userdata, sd_bus_error*) {
        auto* self = static_cast<FakeLogind*>(userdata);
        const char *what, *who, *why, *mode;
        if (sd_bus_message_read(message, "ssss", &what, &who, &why, &mode) < 0) {
            return -EINVAL;
        }
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) {
            return -errno;
        }
        {
            // Recorded before the reply, which is what the caller waits for.
            std::lock_guard lock(self->mutex_);
            self->inhibitions_.push_back({what, who, why, mode, ends[0]});
        }
        int result = sd_bus_reply_method_return(message, "h", ends[1]);
        close(ends[1]);
        return result;
    }

    void run(const std::string& address) {
        static const sd_bus_vtable vtable[] = {
            SD_BUS_VTABLE_START(0),
            SD_BUS_METHOD("Inhibit", "ssss", "h", &FakeLogind::onInhibit, 0),
            SD_BUS_SIGNAL("PrepareForSleep", "b", 0),
            SD_BUS_VTABLE_END,
        };
        sd_bus* bus = nullptr;
        sd_bus_slot* slot = nullptr;
        if (sd_bus_new(&bus) >= 0 && sd_bus_set_address(bus, address.c_str()) >= 0 &&
            sd_bus_set_bus_client(bus, 1) >= 0 && sd_bus_negotiate_fds(bus, 1) >= 0 &&
            sd_bus_start(bus) >= 0 &&
            sd_bus_add_object_vtable(bus, &slot, "/org/freedesktop/login1",
                                     "org.freedesktop.login1.Manager", vtable, this) >= 0 &&
            sd_bus_request_name(bus, "org.freedesktop.login1", 0) >= 0) {
            registered_ = true;
        }
        ready_ = true;
        while (registered_ && !stop_) {
            int sleeping = pending_.exchange(-1);
            if (sleeping >= 0) {
                sd_bus_emit_signal(bus, "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                                   "PrepareForSleep", "b", sleeping);
            }
            while (sd_bus_process(bus, nullptr) > 0) {
            }
            sd_bus_wait(bus, 10'000);
        }
        sd_bus_slot_unref(slot);
        sd_bus_flush_close_unref(bus);
    }

    std::thread thread_;
    std::atomic<bool> ready_{false};
    std::atomic<bool> registered_{false};
    std::atomic<bool> stop_{false};
    std::atomic<int> pending_{-1};
    std::mutex mutex_;
    std::vector<Inhibition> inhibitions_;
};

class LinuxPowerSourceTest : public ::testing::Test {
  protected:
    LinuxPowerSourceTest() {
        address = "unix:path=" + (folder / "bus");
        std::string listen = "--address=" + address;
        const char* arguments[] = {"dbus-daemon", "--session",    "--nofork",
                                   "--nopidfile", listen.c_str(), nullptr};
        // The bus daemon must not inherit the test's blocked signals, or it
        // would never see the SIGTERM that ends it.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        if (posix_spawn(&busDaemon, "/usr/bin/dbus-daemon", nullptr, &attributes,
                        const_cast<char**>(arguments), environ) != 0) {
            busDaemon = -1;
        }
        posix_spawnattr_destroy(&attributes);
        // Listening, not just bound: the file appears a moment earlier.
        eventually([&] { return Client(folder / "bus").connected(); });
    }
    ~LinuxPowerSourceTest() override {
        if (events) {
            runner.loop().runSync([&] { events.reset(); });
        }
        runner.stop();
        logind.reset();
        if (busDaemon > 0) {
            kill(busDaemon, SIGTERM);
            waitpid(busDaemon, nullptr, 0);
        }
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    }

    void startSource(const std::string& systemBus) {
        setenv("DBUS_SYSTEM_BUS_ADDRESS", systemBus.c_str(), 1);
        runner.loop().runSync([&] {
            // The source alone, so that wake is told apart from the real
            // power_supply uevents this machine may send meanwhile.
            events = std::make_unique<LinuxPowerSource>(runner.loop().event(), env);
            events->start([&](PowerMessage message, const std::function<void()>& acknowledge) {
                if (message == PowerMessage::willSleep) {
                    willSleep();
                    acknowledge();
                } else if (message == PowerMessage::hasPoweredOn) {
                    ++wakes;
                }
            });
        });
    }

    TempFolder folder;
    std::string address;
    pid_t busDaemon = -1;
    std::unique_ptr<FakeLogind> logind;
    FakeEnv env;  // loop thread only while it runs
    LoopThread runner;
    std::unique_ptr<LinuxPowerSource> events;
    std::function<void()> willSleep = [] {};
    std::atomic<int> wakes{0};
};

TEST_F(LinuxPowerSourceTest, HoldsTheSleepLockUntilPreparedAndTakesItAgainAfterWake) {
    if (busDaemon <= 0) {
        GTEST_SKIP() << "no dbus-daemon";
    }
    logind = std::make_unique<FakeLogind>(address);
    ASSERT_TRUE(logind->ready());
    std::atomic<int> sleeps{0};
    std::atomic<bool> heldWhilePreparing{false};
    willSleep = [&] {
        auto inhibitions = logind->inhibitions();
        heldWhilePreparing = !inhibitions.empty() && !released(inhibitions.back().readEnd);
        ++sleeps;
    };
    startSource(address);

    auto taken = logind->inhibitions();
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].what, "sleep");
    EXPECT_EQ(taken[0].mode, "delay");
    EXPECT_FALSE(released(taken[0].readEnd));

    logind->emitPrepareForSleep(true);
    ASSERT_TRUE(eventually([&] { return sleeps == 1; }));
    EXPECT_TRUE(heldWhilePreparing);
    EXPECT_TRUE(eventually([&] { return released(taken[0].readEnd); }));
    EXPECT_EQ(wakes, 0);

    logind->emitPrepareForSleep(false);
    ASSERT_TRUE(eventually([&] { return wakes == 1; }));
    auto retaken = logind->inhibitions();
    ASSERT_EQ(retaken.size(), 2u);
    EXPECT_FALSE(released(retaken[1].readEnd));
    EXPECT_EQ(sleeps, 1);
}

TEST_F(LinuxPowerSourceTest, RunsOnAndSaysSoWithoutSleepPreparation) {
    struct Case {
        const char* name;
        bool bus;  // a bus, but nobody there answers for logind
    };
    if (busDaemon <= 0) {
        GTEST_SKIP() << "no dbus-daemon";
    }
    for (auto c : {Case{"no system bus", false}, Case{"no logind on the bus", true}}) {
        SCOPED_TRACE(c.name);
        startSource(c.bus ? address : "unix:path=" + (folder / "missing"));
        auto lines = runner.loop().callSync([&] {
            events.reset();
            auto logged = env.logLines;
            env.logLines.clear();
            return logged;
        });
        ASSERT_TRUE(lines);
        int unavailable = 0;
        for (const auto& line : *lines) {
            EXPECT_EQ(line.rfind("Orvano helper: ", 0), 0u) << line;
            if (line.rfind("Orvano helper: sleep preparation is unavailable", 0) == 0) {
                ++unavailable;
            }
        }
        EXPECT_EQ(unavailable, 1);
    }
}

}  // namespace
}  // namespace orvano
