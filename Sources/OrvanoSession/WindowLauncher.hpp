#pragma once

// Opens Orvano's window. The window is a single-instance application with
// the id org.orvano.Orvano, which a running instance exports on the session
// bus as org.freedesktop.Application; Activate there raises it. When no
// instance owns the name, the program is started: a fixed path chosen by
// whoever builds the launcher, never by a message, with no shell, in a
// session of its own and with the signal mask and dispositions reset.
//
// At most one open is under way, and the program is started at most once
// per startGapSeconds, so a burst of activations starts one window.

#include <sys/types.h>
#include <systemd/sd-bus.h>

#include <functional>
#include <string>

namespace orvano {

class WindowLauncher {
  public:
    static constexpr const char* applicationId = "org.orvano.Orvano";
    static constexpr const char* applicationPath = "/org/orvano/Orvano";
    static constexpr const char* installedProgram = "/usr/bin/orvano";
    static constexpr double startGapSeconds = 5;

    // `awakeNow` is the monotonic clock in seconds.
    WindowLauncher(sd_bus* bus, std::string program, std::function<double()> awakeNow);
    ~WindowLauncher();
    WindowLauncher(const WindowLauncher&) = delete;
    WindowLauncher& operator=(const WindowLauncher&) = delete;

    // Raises the running window or starts one. False when one is already on
    // its way.
    bool open();
    // Whether an Activate call is still unanswered.
    bool opening() const { return call_ != nullptr; }
    // The pid of the last program started, or -1; the caller reaps it.
    pid_t lastStarted() const { return lastStarted_; }

  private:
    static int onActivated(sd_bus_message* message, void* userdata, sd_bus_error* error);
    void start();

    sd_bus* bus_;
    std::string program_;
    std::function<double()> awakeNow_;
    sd_bus_slot* call_ = nullptr;
    double lastStart_ = -1e9;
    pid_t lastStarted_ = -1;
};

}  // namespace orvano
