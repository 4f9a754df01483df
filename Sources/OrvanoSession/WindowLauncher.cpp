/*
 * Raises the running window with an asynchronous Activate call and spawns the program when that
 * call cannot be sent or comes back as an error. call_ holds the pending call, so a second open()
 * while one waits returns false. lastStart_, read against awakeNow_, spaces the spawns.
 */
#include "OrvanoSession/WindowLauncher.hpp"

#include <signal.h>
#include <spawn.h>

#include "OrvanoSession/BusGuard.hpp"

extern char** environ;

namespace orvano {

WindowLauncher::WindowLauncher(sd_bus* bus, std::string program, std::function<double()> awakeNow)
    : bus_(bus), program_(std::move(program)), awakeNow_(std::move(awakeNow)) {}

WindowLauncher::~WindowLauncher() {
    // Unreffing the pending call's slot cancels it, so onActivated cannot run on a destroyed
    // launcher; a null slot is a no-op.
    sd_bus_slot_unref(call_);
}

bool WindowLauncher::open() {
    if (call_ != nullptr) {
        return false;
    }
    sd_bus_message* m = nullptr;
    // Only a running instance: without auto-start the bus answers at once
    // when there is none.
    int r = sd_bus_message_new_method_call(bus_, &m, applicationId, applicationPath,
                                           "org.freedesktop.Application", "Activate");
    if (r >= 0) {
        r = sd_bus_message_set_auto_start(m, 0);
    }
    if (r >= 0) {
        // Activate's one argument, the platform data, is sent as an empty dictionary.
        r = sd_bus_message_append(m, "a{sv}", 0);
    }
    if (r >= 0) {
        r = sd_bus_call_async(bus_, &call_, m, onActivated, this, quickCallMicroseconds);
    }
    sd_bus_message_unref(m);
    // Any failure while building or sending the call goes straight to starting the program.
    if (r < 0) {
        start();
    }
    // Returns true even when start() skips the spawn because of the gap.
    return true;
}

int WindowLauncher::onActivated(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<WindowLauncher*>(userdata);
    // Cleared before start() so that a later open() can proceed; a call that times out also
    // arrives here as an error reply.
    self->call_ = sd_bus_slot_unref(self->call_);
    if (sd_bus_message_is_method_error(m, nullptr)) {
        self->start();
    }
    return 0;
}

void WindowLauncher::start() {
    const double now = awakeNow_();
    // The first start always passes because lastStart_ begins at -1e9; a start at 12 s after one
    // at 10 s is skipped, since 2 < 5.
    if (now - lastStart_ < startGapSeconds) {
        return;
    }
    lastStart_ = now;
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t signals;
    sigemptyset(&signals);
    posix_spawnattr_setsigmask(&attributes, &signals);
    // What this program blocks or ignores (SIGPIPE) is not the window's.
    sigfillset(&signals);
    posix_spawnattr_setsigdefault(&attributes, &signals);
    posix_spawnattr_setflags(&attributes,
                             POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    char* argv[] = {program_.data(), nullptr};
    pid_t pid = -1;
    if (posix_spawn(&pid, program_.c_str(), nullptr, &attributes, argv, environ) == 0) {
        // The pid is recorded only when the spawn succeeds.
        lastStarted_ = pid;
    }
    posix_spawnattr_destroy(&attributes);
}

}  // namespace orvano
