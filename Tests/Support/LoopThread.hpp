#pragma once

// Runs a MainLoop on a thread of its own, as the daemon's main thread would,
// so a test body can act as the other threads. Set-up that must happen on the
// loop thread goes through loop().runSync().

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include "OrvanoHelper/MainLoop.hpp"

namespace orvano {

// Blocks the loop's signals in the test program's first thread, before any
// other exists, as main() does in the daemon.
inline const bool signalsBlocked = (MainLoop::blockSignals(), true);

class LoopThread {
  public:
    LoopThread() {
        std::promise<MainLoop*> ready;
        auto created = ready.get_future();
        thread_ = std::thread([this, &ready] {
            auto created = MainLoop::create();
            std::unique_ptr<MainLoop> loop = created ? std::move(created).value() : nullptr;
            ready.set_value(loop.get());
            if (loop) {
                exitCode_ = loop->run();
                // Kept until the thread's owner joins, so late runSync calls
                // find a stopped loop rather than a destroyed one.
                std::unique_lock lock(mutex_);
                stopped_ = true;
                released_.notify_all();
                released_.wait(lock, [this] { return release_; });
            }
        });
        loop_ = created.get();
    }

    ~LoopThread() { stop(); }

    MainLoop& loop() { return *loop_; }
    bool valid() const { return loop_ != nullptr; }

    // Ends the loop (if still running) and waits for the thread; returns the
    // loop's exit code.
    int stop() {
        if (thread_.joinable()) {
            if (loop_) {
                loop_->requestExit(0);
                std::lock_guard lock(mutex_);
                release_ = true;
                released_.notify_all();
            }
            thread_.join();
        }
        return exitCode_;
    }

    // Waits until run() has returned by itself (a handler called exit()).
    bool waitStopped(double seconds) {
        std::unique_lock lock(mutex_);
        return released_.wait_for(lock, std::chrono::duration<double>(seconds),
                                  [this] { return stopped_; });
    }

  private:
    std::thread thread_;
    MainLoop* loop_ = nullptr;
    int exitCode_ = -1;
    std::mutex mutex_;
    std::condition_variable released_;
    bool stopped_ = false;
    bool release_ = false;
};

}  // namespace orvano
