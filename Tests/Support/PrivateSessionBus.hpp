/*
 * Runs one dbus-daemon with the session configuration on a socket inside a fresh /tmp folder,
 * exports its address through DBUS_SESSION_BUS_ADDRESS, and launches python dbusmock processes
 * against it. start() has to run first: call(), hasOwner() and mockCalls() open a new user-bus
 * connection on every use, and that connection goes wherever the variable points. Every readiness
 * check is a NameHasOwner call polled by eventually(). The destructor stops the mocks, then the
 * daemon, then unsets the variable and deletes the folder.
 */
#pragma once

// A private D-Bus session bus for one test: its own dbus-daemon, pointed at
// by DBUS_SESSION_BUS_ADDRESS, and python3-dbusmock stand-ins on it. Tests
// skip where dbus-daemon or dbusmock is missing.

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

// Passed to posix_spawn so each child inherits the test's current environment, including the bus
// address that start() sets.
extern char** environ;

namespace orvano::testing {

inline constexpr const char* python = "/usr/bin/python3";

// The condition is checked before the first sleep, so one that already holds returns at once;
// otherwise it is polled every 20 ms, about 500 times for the default 10 s. Fractional seconds are
// truncated to whole milliseconds.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

// Starts a program with an empty signal mask; -1 when it cannot be started.
inline pid_t spawnProgram(const std::vector<std::string>& arguments) {
    // The pointers borrow the strings' buffers, so `arguments` must stay alive until posix_spawn
    // returns; the const_cast only fits the char* const[] signature.
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    // The mask takes effect only together with the POSIX_SPAWN_SETSIGMASK flag below; without the
    // flag the child would inherit the caller's mask.
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    // posix_spawn does not search PATH, so argv[0] must be a full path. It reports failure through
    // its return value, not through errno.
    if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    return pid;
}

// Takes the pid by reference and resets it to -1, so a second stop of the same process (stopMocks,
// then the destructor) does nothing. waitpid blocks until the child exits.
inline void stopProgram(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

class PrivateSessionBus {
  public:
    // Whether the tools are there; when not, the test should skip.
    static bool available() {
        if (access("/usr/bin/dbus-daemon", X_OK) != 0) {
            return false;
        }
        // The probe counts as passing only when python exits normally with status 0, which means
        // the dbusmock module imports.
        pid_t pid = spawnProgram({python, "-c", "import dbusmock"});
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    // Starts the daemon; false when it does not come up.
    bool start() {
        // mkdtemp rewrites the XXXXXX in place, so the pattern must be a writable array.
        char pattern[] = "/tmp/orvano-session-bus-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return false;
        }
        folder_ = pattern;
        address_ = "unix:path=" + (folder_ / "bus").string();
        daemon_ = spawnProgram({"/usr/bin/dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=" + address_});
        // The variable is set even when the spawn failed, and it replaces any address already
        // there.
        setenv("DBUS_SESSION_BUS_ADDRESS", address_.c_str(), 1);
        // Until the daemon listens, the NameHasOwner call fails and eventually keeps polling; the
        // daemon owning its own name marks it as ready.
        return daemon_ > 0 && eventually([this] { return hasOwner("org.freedesktop.DBus"); });
    }

    ~PrivateSessionBus() {
        for (auto& pid : mocks_) {
            stopProgram(pid);
        }
        stopProgram(daemon_);
        unsetenv("DBUS_SESSION_BUS_ADDRESS");
        if (!folder_.empty()) {
            std::filesystem::remove_all(folder_);
        }
    }

    // A dbusmock stand-in from `arguments` (after "-m dbusmock --session");
    // waits until it owns `name`.
    bool startMock(const std::string& name, std::vector<std::string> arguments) {
        // `arguments` is taken by value so the prefix can be inserted: {"-t", template} becomes
        // python3 -m dbusmock --session -t template.
        arguments.insert(arguments.begin(), {python, "-m", "dbusmock", "--session"});
        pid_t pid = spawnProgram(arguments);
        if (pid <= 0) {
            return false;
        }
        // The pid is recorded before the wait, so a mock that never claims `name` is still stopped
        // later.
        mocks_.push_back(pid);
        return eventually([&] { return hasOwner(name); });
    }

    void stopMocks() {
        for (auto& pid : mocks_) {
            stopProgram(pid);
        }
        mocks_.clear();
    }

    // One method call from a fresh connection; the reply goes to `read`.
    static bool call(const std::string& destination, const std::string& path,
                     const std::string& interface, const std::string& method,
                     const std::function<bool(sd_bus_message*)>& append,
                     const std::function<bool(sd_bus_message*)>& read) {
        sd_bus* bus = nullptr;
        if (sd_bus_open_user(&bus) < 0) {
            return false;
        }
        sd_bus_message* message = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // The chain stops at the first failure. A null `append` or `read` is skipped. The timeout
        // is 5,000,000 µs, which is 5 s. A D-Bus error reply makes sd_bus_call negative, so `read`
        // never sees it.
        bool ok = sd_bus_message_new_method_call(bus, &message, destination.c_str(), path.c_str(),
                                                 interface.c_str(), method.c_str()) >= 0 &&
                  (!append || append(message)) &&
                  sd_bus_call(bus, message, 5'000'000, &error, &reply) >= 0 &&
                  (!read || read(reply));
        // Cleanup runs on every path; the unref calls accept the null pointers that remain when an
        // earlier step failed.
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(message);
        sd_bus_flush_close_unref(bus);
        return ok;
    }

    // Returns false both when nobody owns `name` and when the call fails, for example before the
    // daemon is up.
    static bool hasOwner(const std::string& name) {
        int owned = 0;
        bool ok = call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()) >= 0; },
            [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &owned) >= 0; });
        // sd-bus reads a "b" into an int, which is why `owned` is an int.
        return ok && owned;
    }

    // The methods a dbusmock object was called with, in order, with the
    // first string argument of each (empty when it has none).
    static std::vector<std::pair<std::string, std::string>> mockCalls(const std::string& name,
                                                                      const std::string& path) {
        std::vector<std::pair<std::string, std::string>> calls;
        // GetCalls answers with an array of (timestamp, method name, argument variants).
        call(name, path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, [&](sd_bus_message* m) {
            if (sd_bus_message_enter_container(m, 'a', "(tsav)") < 0) {
                return false;
            }
            while (sd_bus_message_enter_container(m, 'r', "tsav") > 0) {
                uint64_t when = 0;
                const char* method = nullptr;
                // `method` points into the reply message, so it is copied into `calls` before
                // call() frees the reply.
                sd_bus_message_read(m, "ts", &when, &method);
                std::string first;
                sd_bus_message_enter_container(m, 'a', "v");
                const char* contents = nullptr;
                char type = 0;
                // Peeks at the first variant without consuming it; `contents` is the variant's
                // inner signature, and only a plain string is taken.
                if (sd_bus_message_peek_type(m, &type, &contents) > 0 && contents &&
                    std::string(contents) == "s") {
                    const char* text = nullptr;
                    sd_bus_message_read(m, "v", "s", &text);
                    first = text ? text : "";
                }
                // Skips the remaining variants, including the first one when it was not a string,
                // so the two exits leave the array and then the record.
                while (sd_bus_message_skip(m, "v") > 0) {
                }
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
                calls.emplace_back(method ? method : "", first);
            }
            // The result becomes `read`'s result. mockCalls ignores call()'s outcome, so a failed
            // call yields an empty or partial list.
            return sd_bus_message_exit_container(m) >= 0;
        });
        return calls;
    }

  private:
    // Stays empty until mkdtemp succeeds; the destructor removes the folder only when it is set.
    std::filesystem::path folder_;
    std::string address_;
    pid_t daemon_ = -1;
    std::vector<pid_t> mocks_;
};

}  // namespace orvano::testing
