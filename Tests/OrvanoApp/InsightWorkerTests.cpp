// The recorder's thread: requests from the agent's loop never wait for a
// round that is stuck reading another user's process, and never pile up.

#include "OrvanoApp/InsightWorker.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "Support/FakeEnv.hpp"

namespace orvano {
namespace {

const std::string stateFolder = "/var/lib/orvano";

// A machine whose /proc/stat does not answer until the test lets it: a read
// held up by another user's process.
struct StuckMachine : FakeEnv {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
    int statReads = 0;

    StuckMachine() {
        directories.insert(stateFolder);
        files["/proc/stat"] = "cpu  100 0 0 0 0 0 0 0 0 0\n";
    }

    Result<std::string> readFilePrefix(const std::string& path, std::size_t maxBytes) override {
        if (path == "/proc/stat") {
            std::unique_lock lock(mutex);
            ++statReads;
            changed.notify_all();
            changed.wait(lock, [&] { return released; });
        }
        return FakeEnv::readFilePrefix(path, maxBytes);
    }

    void waitForStatReads(int count) {
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return statReads >= count; });
    }
    void release() {
        std::lock_guard lock(mutex);
        released = true;
        changed.notify_all();
    }
};

InsightPaths paths() {
    InsightPaths result;
    result.stateFolder = stateFolder;
    result.shareRecords = false;
    return result;
}

TEST(InsightWorker, AStuckRoundHoldsNothingUpAndRequestsDoNotPileUp) {
    StuckMachine machine;
    {
        InsightWorker worker(machine, paths());
        worker.sample();
        machine.waitForStatReads(1);

        // The loop goes on: samples are dropped, the sleep is waited for
        // only as long as asked, the wake replaces it.
        worker.sample();
        worker.sample();
        EXPECT_EQ(worker.dropped(), 2u);
        worker.willSleep(0.05);
        worker.wake();

        machine.release();
    }  // waits for the wake's round
    EXPECT_EQ(machine.statReads, 2) << "the stuck sample and the wake; nothing else queued";
}

TEST(InsightWorker, TheSleepSnapshotIsWrittenBeforeTheSleep) {
    StuckMachine machine;
    machine.release();
    InsightWorker worker(machine, paths());
    worker.willSleep(60);
    std::lock_guard lock(machine.mutex);
    EXPECT_TRUE(machine.files.count(stateFolder + "/sleep.json"));
}

}  // namespace
}  // namespace orvano
