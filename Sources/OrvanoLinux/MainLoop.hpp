#pragma once

// The daemon's main event loop, on sd-event.
//
// One thread (the one that calls run()) executes every handler to completion,
// in the order the events arrive: timers, signals, the sleep and power
// notifications, delayed calls and callbacks handed over by other threads.
// The controller lives on that thread and so needs no lock.
//
// Thread rules: the sd-event object and everything attached to it (timers,
// signal sources, the D-Bus connection, the device monitor) are touched only on
// the loop thread. The one exception is runSync()/callSync(), which any thread
// may call at any time, even after the loop has stopped or been destroyed.
//
// The other concurrency facilities the daemon uses are the standard ones:
// std::counting_semaphore (try_acquire, try_acquire_for) for the connection
// slots and bounded waits, and std::thread(...).detach() for detached threads.

#include <sys/types.h>

#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <type_traits>

#include "OrvanoCore/Result.hpp"

typedef struct sd_event sd_event;
typedef struct sd_event_source sd_event_source;
struct signalfd_siginfo;

namespace orvano {

class MainLoop {
  public:
    // Blocks SIGTERM, SIGINT, SIGHUP and SIGCHLD in the calling thread. Call it
    // first thing in main (before any thread exists), so that every later
    // thread inherits the mask and the signals reach only the loop's signalfd:
    // sd-event refuses a signal source (EBUSY) for a signal some thread could
    // still take the ordinary way.
    static void blockSignals();

    // An Error with sd-event's errno when it cannot be set up (out of file
    // descriptors).
    static Result<std::unique_ptr<MainLoop>> create();
    ~MainLoop();
    MainLoop(const MainLoop&) = delete;
    MainLoop& operator=(const MainLoop&) = delete;

    // ---- Loop thread only -------------------------------------------------
    // Runs `callback` every `intervalSeconds` of awake time (CLOCK_MONOTONIC);
    // the first firing comes one interval after this call.
    Status addRepeatingTimer(double intervalSeconds, std::function<void()> callback);
    // Delivers `signal` (blocked beforehand with blockSignals) as a loop event.
    // Fails with EBUSY for a signal some thread has not blocked.
    Status addSignal(int signal, std::function<void()> callback);
    // Runs `callback` whenever `fd` (owned by the caller, open for the loop's
    // life) is readable; the callback must drain it.
    Status addReadable(int fd, std::function<void()> callback);
    // Runs `callback` once, `delaySeconds` from now, within a millisecond.
    Status callAfter(double delaySeconds, std::function<void()> callback);
    // The loop's one wall-clock alarm: runs `callback` once at
    // `secondsSince1970`, waking the machine from suspend for it
    // (CLOCK_REALTIME_ALARM, which needs CAP_WAKE_ALARM); true then. Where
    // the alarm clock is refused, a plain CLOCK_REALTIME timer stands in,
    // firing only while the machine is awake, and the result is false.
    // Arming again replaces the alarm; an absent time disarms it. An error
    // when neither timer can be set.
    Result<bool> setWakeAlarm(std::optional<double> secondsSince1970,
                              std::function<void()> callback);
    // Runs the loop until exit(); returns the code given to exit(), or a
    // negative errno when the loop itself failed. Callbacks handed over after
    // it returns fail at once.
    int run();
    // Ends run() after the current handler; no further handler runs.
    void exit(int code);
    // For sources the daemon attaches itself (sd-bus, sd-device).
    sd_event* event() const { return event_; }

    // ---- Any thread -------------------------------------------------------
    // Runs `callback` on the loop thread and blocks until it has run. False,
    // without running it, when the loop has stopped (or stops before reaching
    // it). Must not be called from the loop thread itself.
    bool runSync(std::function<void()> callback);

    // A handle on runSync that stays safe to call after the loop object is
    // gone (it then fails at once); for threads that may outlive the loop.
    using Submit = std::function<bool(std::function<void()>)>;
    Submit submitter() const;

    // runSync with a result; absent when the loop did not run the callback.
    template <class F>
    auto callSync(F&& callback) -> std::optional<std::invoke_result_t<F>> {
        std::optional<std::invoke_result_t<F>> result;
        runSync([&] { result.emplace(callback()); });
        return result;
    }

    // Asks the loop to exit with `code`; safe from any thread (it is handed
    // over like any other callback). False when the loop has already stopped.
    bool requestExit(int code);

    struct HandOff;  // the queue other threads submit to; outlives the loop

  private:
    struct Source;

    MainLoop() = default;
    Source* keep(std::function<void()> callback, bool oneShot);
    void forget(Source* source);
    static bool submitTo(const std::shared_ptr<HandOff>& handOff, std::function<void()> callback);
    static int onTimer(sd_event_source* source, uint64_t usec, void* userdata);
    static int onSignal(sd_event_source* source, const ::signalfd_siginfo* info, void* userdata);
    static int onHandOff(sd_event_source* source, int fd, uint32_t revents, void* userdata);
    static int onReadable(sd_event_source* source, int fd, uint32_t revents, void* userdata);

    sd_event* event_ = nullptr;
    sd_event_source* handOffSource_ = nullptr;
    std::shared_ptr<HandOff> handOff_;
    std::list<std::unique_ptr<Source>> sources_;
    bool exiting_ = false;
    Source* alarm_ = nullptr;
};

}  // namespace orvano
