/*
 * Tests MainLoop, run on its own thread by LoopThread: callbacks handed over from other threads,
 * what becomes of them once the loop stops, repeating and one-shot timers, the wake alarm and
 * signals. Each test starts a runner and does its setup inside runSync or callSync, so the setup
 * runs on the loop thread. It then waits for the loop to stop and reads the exit code from stop().
 * Vectors written by loop callbacks are read only after waitStopped, which is why no lock guards
 * them.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>
#include <vector>

#include "Support/LoopThread.hpp"

namespace orvano {
namespace {

using Clock = std::chrono::steady_clock;

// Returns the time elapsed on the monotonic clock as fractional seconds, for example 0.1234 for
// 123.4 ms.
double secondsSince(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

TEST(MainLoopHandOff, RunsEveryCallbackOnTheLoopThreadAndReturnsItsResult) {
    LoopThread runner;
    ASSERT_TRUE(runner.valid());
    auto loopThread = runner.loop().callSync([] { return std::this_thread::get_id(); });
    // An empty result would mean the callback never ran, so the thread id it reports could not be
    // trusted.
    ASSERT_TRUE(loopThread);

    // Unsynchronised state touched only through the hand-off: the thread
    // sanitizer proves the hand-off orders the callbacks.
    int counter = 0;
    std::atomic<int> wrongThread{0};
    std::vector<std::thread> submitters;
    // Six threads each submit 200 increments, so 6 × 200 = 1200 is the total checked below, and
    // any lost or repeated callback shows up as a wrong count.
    for (int t = 0; t < 6; ++t) {
        submitters.emplace_back([&] {
            for (int i = 0; i < 200; ++i) {
                auto seen = runner.loop().callSync([&] {
                    if (std::this_thread::get_id() != *loopThread) {
                        ++wrongThread;
                    }
                    // Returning the incremented value lets callSync carry a result back; an empty
                    // seen would mean the hand-off dropped the call.
                    return ++counter;
                });
                EXPECT_TRUE(seen.has_value());
            }
        });
    }
    for (auto& submitter : submitters) {
        submitter.join();
    }
    // The final read also goes through the loop thread, so the plain int is never read from any
    // other thread.
    EXPECT_EQ(runner.loop().callSync([&] { return counter; }), 1200);
    EXPECT_EQ(wrongThread.load(), 0);
}

TEST(MainLoopHandOff, FailsAtOnceOnceTheLoopHasStopped) {
    LoopThread runner;
    ASSERT_TRUE(runner.valid());
    // The submitter is taken while the loop is alive, so the test can show later that it fails
    // cleanly both after the loop stops and after stop().
    MainLoop::Submit submit = runner.loop().submitter();
    // requestExit(3) asks the loop to stop with code 3, which stop() must return below.
    ASSERT_TRUE(runner.loop().requestExit(3));
    ASSERT_TRUE(runner.waitStopped(5));

    bool ran = false;
    auto start = Clock::now();
    EXPECT_FALSE(runner.loop().runSync([&] { ran = true; }));
    EXPECT_FALSE(submit([&] { ran = true; }));
    // The one-second bound checks that a call on a stopped loop returns false at once instead of
    // waiting for a reply that never comes.
    EXPECT_LT(secondsSince(start), 1.0);
    EXPECT_FALSE(ran);
    EXPECT_EQ(runner.stop(), 3);

    // The submitter outlives the loop object itself.
    EXPECT_FALSE(submit([&] { ran = true; }));
    EXPECT_FALSE(ran);
}

TEST(MainLoopHandOff, CallbacksQueuedBehindAnExitAreDropped) {
    LoopThread runner;
    ASSERT_TRUE(runner.valid());
    std::promise<void> secondQueued;
    auto queued = secondQueued.get_future();
    std::atomic<bool> secondRan{false};
    std::thread first([&] {
        runner.loop().runSync([&] {
            queued.wait();  // hold the loop until the second call waits behind us
            runner.loop().exit(7);
        });
    });
    // Give the first call time to reach the loop and block there.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    // The second runSync is queued while the loop thread is blocked in the first callback; once
    // that callback calls exit(7), the queued call must return false without running.
    std::thread second([&] {
        bool done = runner.loop().runSync([&] { secondRan = true; });
        EXPECT_FALSE(done);
    });
    // This sleep gives the second call time to be queued before the first is released; the test
    // relies on timing here, not on a signal.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    secondQueued.set_value();
    first.join();
    second.join();
    EXPECT_FALSE(secondRan);
    EXPECT_EQ(runner.stop(), 7);
}

TEST(MainLoopTimers, RepeatingTimerFirstFiresOneIntervalAfterItIsAdded) {
    LoopThread runner;
    ASSERT_TRUE(runner.valid());
    std::vector<double> firings;  // loop thread only
    Clock::time_point added;
    runner.loop().runSync([&] {
        added = Clock::now();
        // With an interval of 0.1 s, the firings must come at least 0.1, 0.2 and 0.3 s after
        // adding, which rules out a firing at the moment the timer is added.
        runner.loop().addRepeatingTimer(0.1, [&] {
            firings.push_back(secondsSince(added));
            // The loop exits from inside the third firing, so no fourth firing lands in the
            // vector.
            if (firings.size() == 3) {
                runner.loop().exit(0);
            }
        });
    });
    ASSERT_TRUE(runner.waitStopped(10));
    runner.stop();
    ASSERT_EQ(firings.size(), 3u);
    EXPECT_GE(firings[0], 0.1);
    EXPECT_GE(firings[1], 0.2);
    EXPECT_GE(firings[2], 0.3);
}

TEST(MainLoopTimers, RepeatingTimerSkipsFiringsMissedWhileTheLoopWasBusy) {
    LoopThread runner;
    ASSERT_TRUE(runner.valid());
    std::vector<double> firings;  // loop thread only
    Clock::time_point added;
    runner.loop().runSync([&] {
        added = Clock::now();
        // The interval is 0.05 s; the first firing then sleeps 230 ms, which spans about 4.6
        // intervals, and the loop stops at 0.5 s through callAfter.
        runner.loop().addRepeatingTimer(0.05, [&] {
            firings.push_back(secondsSince(added));
            if (firings.size() == 1) {
                // Busy for several intervals, as during a self test.
                std::this_thread::sleep_for(std::chrono::milliseconds(230));
            }
        });
        runner.loop().callAfter(0.5, [&] { runner.loop().exit(0); });
    });
    ASSERT_TRUE(runner.waitStopped(10));
    runner.stop();
    // Between 0.05 and 0.5 s at least three firings still occur, even with the missed ones
    // skipped.
    ASSERT_GE(firings.size(), 3u);
    // The four intervals missed while busy are not made up back to back: at
    // most one firing comes right on the heels of another.
    int backToBack = 0;
    for (std::size_t i = 1; i < firings.size(); ++i) {
        // Two firings less than 10 ms apart count as back to back; at most one such pair is
        // allowed, for the catch-up right after the busy callback returns.
        if (firings[i] - firings[i - 1] < 0.01) {
            ++backToBack;
        }
    }
    EXPECT_LE(backToBack, 1);
}

TEST(MainLoopTimers, DelayedCallsRunOnceInDueOrder) {
    LoopThread runner;
    ASSERT_TRUE(runner.valid());
    std::vector<int> order;
    Clock::time_point added;
    double firstAt = 0;
    runner.loop().runSync([&] {
        added = Clock::now();
        // The 0.2 s call is added before the 0.05 s one, so the order {1, 2} shows that calls run
        // by deadline, not in the order they were added.
        runner.loop().callAfter(0.2, [&] {
            order.push_back(2);
            runner.loop().exit(0);
        });
        runner.loop().callAfter(0.05, [&] {
            firstAt = secondsSince(added);
            order.push_back(1);
        });
    });
    ASSERT_TRUE(runner.waitStopped(10));
    runner.stop();
    EXPECT_EQ(order, (std::vector<int>{1, 2}));
    EXPECT_GE(firstAt, 0.05);
}

// Without CAP_WAKE_ALARM (a test run) the alarm is a plain wall-clock timer;
// either way it fires once, at its time, and only the latest one armed.
TEST(MainLoopTimers, TheWakeAlarmIsOneAndCanBeMovedOrDisarmed) {
    LoopThread runner;
    ASSERT_TRUE(runner.valid());
    std::vector<int> fired;
    // Alarm times are seconds since the epoch on the system clock, not the steady clock used by
    // the other tests.
    auto wallNow = [] {
        return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    };
    double armedAt = 0;
    double firedAt = 0;
    runner.loop().runSync([&] {
        // Disarming with nothing armed is fine.
        EXPECT_TRUE(runner.loop().setWakeAlarm(std::nullopt, [] {}).ok());
        // This first alarm, at +0.05 s, is replaced by the next setWakeAlarm within the same loop
        // callback, before it can fire; the expected {2} shows that only the latest alarm stays
        // armed.
        ASSERT_TRUE(runner.loop().setWakeAlarm(wallNow() + 0.05, [&] { fired.push_back(1); }).ok());
        armedAt = wallNow();
        ASSERT_TRUE(runner.loop()
                        .setWakeAlarm(armedAt + 0.2,
                                      [&] {
                                          firedAt = wallNow();
                                          fired.push_back(2);
                                          // Fired alarms leave nothing to disarm.
                                          (void)runner.loop().setWakeAlarm(std::nullopt, [] {});
                                          // The loop stays up 0.3 s longer so that a late firing
                                          // of the first alarm, or a repeat of the second, would
                                          // still be recorded.
                                          runner.loop().callAfter(0.3,
                                                                  [&] { runner.loop().exit(0); });
                                      })
                        .ok());
    });
    ASSERT_TRUE(runner.waitStopped(10));
    runner.stop();
    EXPECT_EQ(fired, (std::vector<int>{2}));
    // Comparing against 0.19 instead of 0.2 leaves 10 ms of slack between the two wall-clock
    // reads.
    EXPECT_GE(firedAt, armedAt + 0.19);
}

TEST(MainLoopSignals, TerminationSignalsArriveAsLoopEvents) {
    // A fresh runner is built for each signal, so each addSignal starts on a loop with no signal
    // registered.
    for (int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        LoopThread runner;
        ASSERT_TRUE(runner.valid());
        // The outer result says the call reached the loop thread; the inner ok() says the signal
        // was registered.
        auto added = runner.loop().callSync(
            [&] { return runner.loop().addSignal(signal, [&] { runner.loop().exit(signal); }); });
        ASSERT_TRUE(added && added->ok());
        // The signal is sent to the whole process; the loop turns it into the callback, which
        // exits with the signal number as the code.
        kill(getpid(), signal);
        ASSERT_TRUE(runner.waitStopped(5));
        EXPECT_EQ(runner.stop(), signal);
    }
}

}  // namespace
}  // namespace orvano
