#pragma once

// The insight recorder on a thread of its own. Reading other users' processes
// is input they control: they can make it slow (thousands of processes) or
// make one read wait (a command line on a page the kernel must fetch from a
// file system they serve). On its own thread that never holds up the agent's
// loop: its heartbeat, SIGTERM and sleep are handled on time whatever runs on
// the machine.
//
// Requests never pile up. One job waits at most: a sample asked for while a
// round is still running is dropped (the next one books the whole interval),
// a sleep replaces a waiting sample, and a wake replaces whatever waits (a
// sleep snapshot not taken before the sleep is no use after it).

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>

#include "OrvanoApp/InsightSampler.hpp"

namespace orvano {

class InsightWorker {
  public:
    // Longest wait, seconds, for the sleep snapshot before the machine may
    // sleep (logind grants a delay lock 5 s by default), and for the round in
    // progress when the worker is destroyed.
    static constexpr double sleepWait = 2.0;
    static constexpr double stopWait = 2.0;

    InsightWorker(Env& env, InsightPaths paths);
    // Finishes a waiting sleep or wake (not a sample), waiting at most
    // stopWait in all; a thread still waiting in a read then is left to the
    // process's exit.
    ~InsightWorker();
    InsightWorker(const InsightWorker&) = delete;
    InsightWorker& operator=(const InsightWorker&) = delete;

    void sample();
    // Returns once the sleep snapshot is written, or after waitSeconds.
    void willSleep(double waitSeconds = sleepWait);
    void wake();

    // Samples dropped because a round was still running (for the tests and
    // the log).
    std::uint64_t dropped() const;

  private:
    enum class Job { none, sample, willSleep, wake };
    struct Shared {
        Shared(Env& env, InsightPaths paths) : agent(env, std::move(paths)) {}
        InsightAgent agent;  // touched by the worker thread only
        std::mutex mutex;
        std::condition_variable changed;
        Job waiting = Job::none;
        bool busy = false;
        bool stopping = false;
        bool finished = false;
        std::uint64_t sleepsDone = 0;
        std::uint64_t dropped = 0;
    };
    static void run(const std::shared_ptr<Shared>& shared);

    std::shared_ptr<Shared> shared_;
    std::thread thread_;
};

}  // namespace orvano
