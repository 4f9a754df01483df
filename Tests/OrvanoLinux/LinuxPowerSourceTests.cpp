// The logind side of the Linux power source, against a stand-in logind on a
// private message bus.

#include "OrvanoLinux/LinuxPowerSource.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "Support/FakeEnv.hpp"
#include "Support/LoopThread.hpp"
#include "Support/PrivateBus.hpp"

namespace orvano {
namespace {

using testing::BusKind;
using testing::eventually;
using testing::PrivateBus;

// True once every copy of the lock descriptor handed out has been closed.
bool released(int readEnd) {
    pollfd wait{readEnd, POLLIN, 0};
    return poll(&wait, 1, 0) == 1 && (wait.revents & POLLHUP);
}

// Sends PrepareForSleep(sleeping) on `bus`, to `destination` or (empty) to
// everyone.
void sendPrepareForSleep(sd_bus* bus, bool sleeping, const std::string& destination) {
    sd_bus_message* signal = nullptr;
    if (sd_bus_message_new_signal(bus, &signal, "/org/freedesktop/login1",
                                  "org.freedesktop.login1.Manager", "PrepareForSleep") >= 0 &&
        (destination.empty() || sd_bus_message_set_destination(signal, destination.c_str()) >= 0) &&
        sd_bus_message_append(signal, "b", static_cast<int>(sleeping)) >= 0) {
        sd_bus_send(bus, signal, nullptr);
    }
    sd_bus_message_unref(signal);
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
    // A broadcast, as logind sends it; with a destination, a unicast to that
    // connection (which logind never sends).
    void emitPrepareForSleep(bool sleeping, const std::string& destination = "") {
        std::lock_guard lock(mutex_);
        pending_.push_back({sleeping, destination});
    }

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
            std::vector<std::pair<bool, std::string>> pending;
            {
                std::lock_guard lock(mutex_);
                pending.swap(pending_);
            }
            for (const auto& [sleeping, destination] : pending) {
                sendPrepareForSleep(bus, sleeping, destination);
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
    std::vector<std::pair<bool, std::string>> pending_;
    std::mutex mutex_;
    std::vector<Inhibition> inhibitions_;
};

// Another local process on the bus, forging logind's signal. Sends from the
// test's thread.
class Stranger {
  public:
    explicit Stranger(const std::string& address) {
        if (sd_bus_new(&bus_) < 0 || sd_bus_set_address(bus_, address.c_str()) < 0 ||
            sd_bus_set_bus_client(bus_, 1) < 0 || sd_bus_start(bus_) < 0) {
            bus_ = sd_bus_unref(bus_);
        }
    }
    ~Stranger() { sd_bus_flush_close_unref(bus_); }
    bool connected() const { return bus_ != nullptr; }

    // Every other connection on the bus, the helper's among them.
    std::vector<std::string> others() {
        std::vector<std::string> names;
        sd_bus_message* reply = nullptr;
        const char* self = nullptr;
        sd_bus_get_unique_name(bus_, &self);
        if (sd_bus_call_method(bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                               "org.freedesktop.DBus", "ListNames", nullptr, &reply, "") >= 0 &&
            sd_bus_message_enter_container(reply, 'a', "s") > 0) {
            const char* name = nullptr;
            while (sd_bus_message_read(reply, "s", &name) > 0) {
                if (name[0] == ':' && std::string(name) != self) {
                    names.emplace_back(name);
                }
            }
        }
        sd_bus_message_unref(reply);
        return names;
    }

    void forge(bool sleeping, const std::string& destination) {
        sendPrepareForSleep(bus_, sleeping, destination);
        if (++unflushed_ == 1000) {
            // Keeps this side's queue short during a flood.
            sd_bus_flush(bus_);
            unflushed_ = 0;
        }
    }

    // Returns once `name` has handled everything sent to it before.
    bool ping(const std::string& name) {
        sd_bus_flush(bus_);
        sd_bus_message* call = nullptr;
        sd_bus_message* reply = nullptr;
        bool answered = sd_bus_message_new_method_call(bus_, &call, name.c_str(), "/",
                                                       "org.freedesktop.DBus.Peer", "Ping") >= 0 &&
                        sd_bus_call(bus_, call, 120'000'000, nullptr, &reply) >= 0;
        sd_bus_message_unref(reply);
        sd_bus_message_unref(call);
        return answered;
    }

  private:
    sd_bus* bus_ = nullptr;
    int unflushed_ = 0;
};

// Resident memory of this process, in KiB.
long residentKiB() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

class LinuxPowerSourceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!PrivateBus::daemonInstalled()) {
            GTEST_SKIP() << "no dbus-daemon";
        }
        ASSERT_TRUE(bus.start());
    }
    // Everything on the bus goes before it does (it is the first member).
    ~LinuxPowerSourceTest() override {
        if (events) {
            runner.loop().runSync([&] { events.reset(); });
        }
        runner.stop();
        logind.reset();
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
                    ++sleeps;
                    acknowledge();
                } else if (message == PowerMessage::hasPoweredOn) {
                    ++wakes;
                }
            });
        });
    }

    // The source on the private bus with the stand-in logind there.
    void startWithLogind() {
        logind = std::make_unique<FakeLogind>(bus.address());
        ASSERT_TRUE(logind->ready());
        startSource(bus.address());
    }

    PrivateBus bus{BusKind::system};
    std::unique_ptr<FakeLogind> logind;
    FakeEnv env;  // loop thread only while it runs
    LoopThread runner;
    std::unique_ptr<LinuxPowerSource> events;
    // Runs on each sleep preparation, before `sleeps` counts it.
    std::function<void()> willSleep = [] {};
    std::atomic<int> sleeps{0};
    std::atomic<int> wakes{0};
};

TEST_F(LinuxPowerSourceTest, HoldsTheSleepLockUntilPreparedAndTakesItAgainAfterWake) {
    std::atomic<bool> heldWhilePreparing{false};
    willSleep = [&] {
        auto inhibitions = logind->inhibitions();
        heldWhilePreparing = !inhibitions.empty() && !released(inhibitions.back().readEnd);
    };
    ASSERT_NO_FATAL_FAILURE(startWithLogind());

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
    // Asked for without waiting: the reply comes on the loop a moment later.
    ASSERT_TRUE(eventually([&] { return logind->inhibitions().size() == 2; }));
    auto retaken = logind->inhibitions();
    EXPECT_FALSE(released(retaken[1].readEnd));
    EXPECT_EQ(sleeps, 1);
}

// Anyone on the bus can address a signal to the helper's connection, and a
// process that is not logind can broadcast one. Neither may make the helper
// prepare for sleep, drop its lock or ask logind for another.
TEST_F(LinuxPowerSourceTest, IgnoresSleepSignalsThatAreNotLogindsBroadcast) {
    struct Case {
        const char* name;
        bool fromLogind;  // else from a stranger
        bool unicast;     // else a broadcast
    };
    ASSERT_NO_FATAL_FAILURE(startWithLogind());
    Stranger stranger(bus.address());
    ASSERT_TRUE(stranger.connected());
    ASSERT_EQ(logind->inhibitions().size(), 1u);
    int lock = logind->inhibitions()[0].readEnd;

    for (auto c :
         {Case{"a stranger's unicast", false, true}, Case{"a stranger's broadcast", false, false},
          Case{"logind's connection, but unicast", true, true}}) {
        SCOPED_TRACE(c.name);
        for (bool sleeping : {true, false}) {
            for (const auto& name : stranger.others()) {
                std::string destination = c.unicast ? name : "";
                if (c.fromLogind) {
                    logind->emitPrepareForSleep(sleeping, destination);
                } else {
                    stranger.forge(sleeping, destination);
                }
            }
        }
        for (const auto& name : stranger.others()) {
            ASSERT_TRUE(stranger.ping(name));
        }
        EXPECT_EQ(sleeps, 0);
        EXPECT_EQ(wakes, 0);
        EXPECT_EQ(logind->inhibitions().size(), 1u) << "no lock asked for";
        EXPECT_FALSE(released(lock)) << "the lock is still held";
    }

    // logind's own broadcast still counts.
    logind->emitPrepareForSleep(true);
    EXPECT_TRUE(eventually([&] { return sleeps == 1; }));
    EXPECT_TRUE(eventually([&] { return released(lock); }));
}

#if defined(__SANITIZE_ADDRESS__)
constexpr bool underAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
#else
constexpr bool underAddressSanitizer = false;
#endif

// A flood of forged signals is dropped one comparison each: nothing queues up
// behind a bus call, memory stays flat, and the real signal still gets
// through afterwards.
TEST_F(LinuxPowerSourceTest, AFloodOfForgedSignalsLeavesMemoryFlat) {
    ASSERT_NO_FATAL_FAILURE(startWithLogind());
    Stranger stranger(bus.address());
    ASSERT_TRUE(stranger.connected());
    auto targets = stranger.others();
    ASSERT_FALSE(targets.empty());

    long before = residentKiB();
    constexpr int forged = 100'000;
    for (int index = 0; index < forged; ++index) {
        stranger.forge(index % 2 == 0, targets[static_cast<std::size_t>(index) % targets.size()]);
    }
    for (const auto& name : targets) {
        ASSERT_TRUE(stranger.ping(name));
    }
    long after = residentKiB();

    EXPECT_EQ(sleeps, 0);
    EXPECT_EQ(wakes, 0);
    EXPECT_EQ(logind->inhibitions().size(), 1u);
    // Generous: the point is that it does not grow with the flood. The
    // address sanitizer keeps freed memory in quarantine, so resident size
    // says nothing there; its leak check covers that build instead.
    if (!underAddressSanitizer) {
        EXPECT_LT(after - before, 64 * 1024) << before << " KiB before, " << after << " KiB after";
    }

    logind->emitPrepareForSleep(true);
    EXPECT_TRUE(eventually([&] { return sleeps == 1; }));
}

TEST_F(LinuxPowerSourceTest, RunsOnAndSaysSoWithoutSleepPreparation) {
    struct Case {
        const char* name;
        bool bus;  // a bus, but nobody there answers for logind
    };
    for (auto c : {Case{"no system bus", false}, Case{"no logind on the bus", true}}) {
        SCOPED_TRACE(c.name);
        startSource(c.bus ? bus.address() : PrivateBus::nowhere);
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
