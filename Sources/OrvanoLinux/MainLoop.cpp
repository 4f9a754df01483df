#include "OrvanoLinux/MainLoop.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <pthread.h>
#include <cerrno>
#include <cmath>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <string>

namespace orvano {

namespace {

uint64_t microseconds(double seconds) {
    if (!(seconds > 0)) {
        return 0;
    }
    return static_cast<uint64_t>(std::llround(seconds * 1e6));
}

// Timers are due within this; sd-event's default would let a 0.5 s delayed
// call fire up to 250 ms late.
constexpr uint64_t timerAccuracy = 1000;  // µs

// Now on CLOCK_MONOTONIC, in µs. Timers are set from this rather than from
// sd-event's time of the current iteration, which lags by however long the
// iteration has run: a timer added late in a long handler would otherwise
// fire before its delay had passed.
uint64_t monotonicNow() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<uint64_t>(now.tv_sec) * 1'000'000 +
           static_cast<uint64_t>(now.tv_nsec) / 1'000;
}

}  // namespace

// One callback waiting for the loop thread, and its submitter waiting for it.
struct Job {
    enum class State { pending, done, dropped };
    std::function<void()> callback;
    State state = State::pending;
};

// Shared between the loop and every submitting thread, so that a thread that
// submits after the loop is gone still finds a closed queue instead of freed
// memory. The eventfd is closed only when the last holder lets go.
struct MainLoop::HandOff {
    std::mutex mutex;
    std::condition_variable finished;
    std::deque<std::shared_ptr<Job>> queue;
    bool open = true;
    int eventFd = -1;

    ~HandOff() {
        if (eventFd >= 0) {
            close(eventFd);
        }
    }

    // Marks every waiting job dropped and refuses new ones.
    void shut() {
        std::lock_guard lock(mutex);
        open = false;
        for (auto& job : queue) {
            job->state = Job::State::dropped;
        }
        queue.clear();
        finished.notify_all();
    }
};

struct MainLoop::Source {
    MainLoop* loop = nullptr;
    sd_event_source* source = nullptr;
    std::function<void()> callback;
    bool oneShot = false;
    uint64_t interval = 0;  // µs, repeating timers only
};

void MainLoop::blockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int signal : {SIGTERM, SIGINT, SIGHUP, SIGCHLD}) {
        sigaddset(&set, signal);
    }
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

Result<std::unique_ptr<MainLoop>> MainLoop::create() {
    std::unique_ptr<MainLoop> loop(new MainLoop());
    if (int r = sd_event_new(&loop->event_); r < 0) {
        loop->event_ = nullptr;
        return Error::system("creating the event loop", -r);
    }
    loop->handOff_ = std::make_shared<HandOff>();
    loop->handOff_->eventFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (loop->handOff_->eventFd < 0) {
        return Error::system("creating the event loop's hand-off eventfd", errno);
    }
    if (int r = sd_event_add_io(loop->event_, &loop->handOffSource_, loop->handOff_->eventFd,
                                EPOLLIN, &MainLoop::onHandOff, loop.get());
        r < 0) {
        return Error::system("watching the event loop's hand-off eventfd", -r);
    }
    return loop;
}

MainLoop::~MainLoop() {
    if (handOff_) {
        handOff_->shut();
    }
    for (auto& source : sources_) {
        sd_event_source_disable_unref(source->source);
    }
    sources_.clear();
    sd_event_source_disable_unref(handOffSource_);
    sd_event_unref(event_);
}

MainLoop::Source* MainLoop::keep(std::function<void()> callback, bool oneShot) {
    auto source = std::make_unique<Source>();
    source->loop = this;
    source->callback = std::move(callback);
    source->oneShot = oneShot;
    sources_.push_back(std::move(source));
    return sources_.back().get();
}

void MainLoop::forget(Source* source) {
    sd_event_source_disable_unref(source->source);
    sources_.remove_if([source](const auto& kept) { return kept.get() == source; });
}

Status MainLoop::addRepeatingTimer(double intervalSeconds, std::function<void()> callback) {
    Source* source = keep(std::move(callback), false);
    source->interval = std::max<uint64_t>(microseconds(intervalSeconds), 1);
    int r = sd_event_add_time(event_, &source->source, CLOCK_MONOTONIC,
                              monotonicNow() + source->interval, timerAccuracy, &MainLoop::onTimer,
                              source);
    if (r >= 0) {
        r = sd_event_source_set_enabled(source->source, SD_EVENT_ON);
    }
    if (r < 0) {
        forget(source);
        return Error::system("adding a repeating timer", -r);
    }
    return {};
}

Status MainLoop::callAfter(double delaySeconds, std::function<void()> callback) {
    Source* source = keep(std::move(callback), true);
    if (int r = sd_event_add_time(event_, &source->source, CLOCK_MONOTONIC,
                                  monotonicNow() + microseconds(delaySeconds), timerAccuracy,
                                  &MainLoop::onTimer, source);
        r < 0) {
        forget(source);
        return Error::system("adding a timer", -r);
    }
    return {};
}

Result<bool> MainLoop::setWakeAlarm(std::optional<double> secondsSince1970,
                                    std::function<void()> callback) {
    if (alarm_) {
        forget(alarm_);
        alarm_ = nullptr;
    }
    if (!secondsSince1970) {
        return false;
    }
    // Wall-clock microseconds; a time already past fires at once.
    const uint64_t when = microseconds(std::max(*secondsSince1970, 0.0));
    int failure = 0;
    for (clockid_t clock : {CLOCK_REALTIME_ALARM, CLOCK_REALTIME}) {
        Source* source = keep(callback, true);
        int r = sd_event_add_time(event_, &source->source, clock, when, timerAccuracy,
                                  &MainLoop::onTimer, source);
        if (r >= 0) {
            alarm_ = source;
            return clock == CLOCK_REALTIME_ALARM;
        }
        forget(source);
        failure = failure != 0 ? failure : -r;
    }
    return Error::system("setting a wake alarm", failure);
}

Status MainLoop::addSignal(int signal, std::function<void()> callback) {
    Source* source = keep(std::move(callback), false);
    if (int r = sd_event_add_signal(event_, &source->source, signal, &MainLoop::onSignal, source);
        r < 0) {
        forget(source);
        const char* name = sigabbrev_np(signal);
        return Error::system(
            name ? std::string("watching SIG") + name : "watching signal " + std::to_string(signal),
            -r);
    }
    return {};
}

Status MainLoop::addReadable(int fd, std::function<void()> callback) {
    Source* source = keep(std::move(callback), false);
    if (int r =
            sd_event_add_io(event_, &source->source, fd, EPOLLIN, &MainLoop::onReadable, source);
        r < 0) {
        forget(source);
        return Error::system("watching descriptor " + std::to_string(fd), -r);
    }
    return {};
}

int MainLoop::onReadable(sd_event_source*, int, uint32_t, void* userdata) {
    auto* source = static_cast<Source*>(userdata);
    if (!source->loop->exiting_) {
        source->callback();
    }
    return 0;
}

int MainLoop::onTimer(sd_event_source* eventSource, uint64_t usec, void* userdata) {
    auto* source = static_cast<Source*>(userdata);
    MainLoop* loop = source->loop;
    if (loop->exiting_) {
        return 0;
    }
    if (source->oneShot) {
        if (loop->alarm_ == source) {
            loop->alarm_ = nullptr;
        }
        auto callback = std::move(source->callback);
        loop->forget(source);
        callback();
        return 0;
    }
    // Next firing one interval after this one was due, so the tick doesn't
    // drift by the handlers' run time; firings missed while the loop was busy
    // (a long self test) are skipped, not caught up back to back.
    uint64_t next = usec + source->interval;
    uint64_t now = 0;
    if (sd_event_now(loop->event_, CLOCK_MONOTONIC, &now) >= 0 && next <= now) {
        next += ((now - next) / source->interval + 1) * source->interval;
    }
    sd_event_source_set_time(eventSource, next);
    sd_event_source_set_enabled(eventSource, SD_EVENT_ON);
    source->callback();
    return 0;
}

int MainLoop::onSignal(sd_event_source*, const struct signalfd_siginfo*, void* userdata) {
    auto* source = static_cast<Source*>(userdata);
    if (!source->loop->exiting_) {
        source->callback();
    }
    return 0;
}

int MainLoop::onHandOff(sd_event_source*, int fd, uint32_t, void* userdata) {
    auto* loop = static_cast<MainLoop*>(userdata);
    uint64_t count;
    while (read(fd, &count, sizeof count) < 0 && errno == EINTR) {
    }
    HandOff& handOff = *loop->handOff_;
    // One job at a time, in submission order; a job may end the loop, after
    // which the rest are dropped by run().
    while (!loop->exiting_) {
        std::shared_ptr<Job> job;
        {
            std::lock_guard lock(handOff.mutex);
            if (handOff.queue.empty()) {
                break;
            }
            job = std::move(handOff.queue.front());
            handOff.queue.pop_front();
        }
        job->callback();
        job->callback = nullptr;  // release captures on the loop thread
        {
            std::lock_guard lock(handOff.mutex);
            job->state = Job::State::done;
        }
        handOff.finished.notify_all();
    }
    return 0;
}

int MainLoop::run() {
    int result = sd_event_loop(event_);
    exiting_ = true;
    handOff_->shut();
    return result;
}

void MainLoop::exit(int code) {
    exiting_ = true;
    sd_event_exit(event_, code);
}

bool MainLoop::runSync(std::function<void()> callback) {
    return submitTo(handOff_, std::move(callback));
}

MainLoop::Submit MainLoop::submitter() const {
    return [handOff = handOff_](std::function<void()> callback) {
        return submitTo(handOff, std::move(callback));
    };
}

bool MainLoop::submitTo(const std::shared_ptr<HandOff>& handOff, std::function<void()> callback) {
    auto job = std::make_shared<Job>();
    job->callback = std::move(callback);
    std::unique_lock lock(handOff->mutex);
    if (!handOff->open) {
        return false;
    }
    handOff->queue.push_back(job);
    uint64_t one = 1;
    while (write(handOff->eventFd, &one, sizeof one) < 0 && errno == EINTR) {
    }
    handOff->finished.wait(lock, [&] { return job->state != Job::State::pending; });
    return job->state == Job::State::done;
}

bool MainLoop::requestExit(int code) {
    return runSync([this, code] { exit(code); });
}

}  // namespace orvano
