/*
 * Runs the InsightAgent's hooks on a thread of its own, handing jobs over through one Shared block
 * that both the worker and its thread own through a shared_ptr. Each public call sets `waiting`
 * under the mutex and notifies `changed`; run takes the waiting job, clears it, marks the worker
 * busy and calls the agent with the lock released, then clears busy and counts finished sleeps.
 * The destructor sets stopping and waits up to stopWait for run to report finished, then joins or
 * detaches.
 */
#include "OrvanoApp/InsightWorker.hpp"

#include <chrono>

namespace orvano {

namespace {

// Turns a count of seconds, fractional ones too (such as 2.0), into the duration wait_for takes.
std::chrono::duration<double> seconds(double value) {
    return std::chrono::duration<double>(value);
}

}  // namespace

// shared_ is declared before thread_, so it exists when the thread starts; the lambda copies the
// shared_ptr, so Shared outlives a detached thread.
InsightWorker::InsightWorker(Env& env, InsightPaths paths)
    : shared_(std::make_shared<Shared>(env, std::move(paths))),
      thread_([shared = shared_] { run(shared); }) {}

InsightWorker::~InsightWorker() {
    std::unique_lock lock(shared_->mutex);
    shared_->stopping = true;
    // A waiting sample is dropped at stop, but a waiting sleep or wake stays for run to do before
    // it finds nothing waiting and ends.
    if (shared_->waiting == Job::sample) {
        shared_->waiting = Job::none;
    }
    shared_->changed.notify_all();
    // wait_for with a predicate returns the predicate's value, so this is false once stopWait
    // passes without run finishing.
    const bool finished =
        shared_->changed.wait_for(lock, seconds(stopWait), [&] { return shared_->finished; });
    lock.unlock();
    // The thread holds its own reference to what it uses, so one stuck in a
    // read can be let go.
    if (finished) {
        thread_.join();
    } else {
        thread_.detach();
    }
}

void InsightWorker::sample() {
    std::lock_guard lock(shared_->mutex);
    // A sample is never queued behind anything: with a round running, any job waiting, or the
    // worker stopping, it is only counted.
    if (shared_->busy || shared_->waiting != Job::none || shared_->stopping) {
        ++shared_->dropped;
        return;
    }
    shared_->waiting = Job::sample;
    shared_->changed.notify_all();
}

void InsightWorker::willSleep(double waitSeconds) {
    std::unique_lock lock(shared_->mutex);
    // A sleep replaces only a waiting sample or nothing; a waiting wake is kept, and then the call
    // waits for a sleep round already running, or for waitSeconds.
    if (shared_->waiting == Job::sample || shared_->waiting == Job::none) {
        shared_->waiting = Job::willSleep;
    }
    shared_->changed.notify_all();
    // Captured before the wait, so only a sleep round finished after this point ends it.
    const auto before = shared_->sleepsDone;
    shared_->changed.wait_for(lock, seconds(waitSeconds),
                              [&] { return shared_->sleepsDone != before; });
}

void InsightWorker::wake() {
    std::lock_guard lock(shared_->mutex);
    shared_->waiting = Job::wake;
    shared_->changed.notify_all();
}

std::uint64_t InsightWorker::dropped() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->dropped;
}

void InsightWorker::run(const std::shared_ptr<Shared>& shared) {
    std::unique_lock lock(shared->mutex);
    for (;;) {
        // A waiting job is still taken while stopping; the loop ends only when stopping and
        // nothing waits.
        shared->changed.wait(lock,
                             [&] { return shared->waiting != Job::none || shared->stopping; });
        const Job job = shared->waiting;
        if (job == Job::none) {
            break;  // stopping, nothing left to do
        }
        // Clearing waiting and setting busy before unlocking lets sample() see the round in
        // progress, while callers never block behind a slow read in the agent.
        shared->waiting = Job::none;
        shared->busy = true;
        lock.unlock();
        switch (job) {
            case Job::sample:
                shared->agent.onSample();
                break;
            case Job::willSleep:
                shared->agent.onWillSleep();
                break;
            case Job::wake:
                shared->agent.onWake();
                break;
            default:
                break;
        }
        lock.lock();
        shared->busy = false;
        // Counted under the lock and notified, so willSleep's predicate sees it.
        if (job == Job::willSleep) {
            ++shared->sleepsDone;
        }
        shared->changed.notify_all();
    }
    // Set under the lock, so the destructor's wait observes it.
    shared->finished = true;
    shared->changed.notify_all();
}

}  // namespace orvano
