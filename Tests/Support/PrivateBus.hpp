#pragma once

// A private D-Bus bus for one test: its own dbus-daemon, standing in for the
// session or the system bus, and python3-dbusmock stand-ins on it. The daemon
// runs with the session configuration (the system one wants root and its
// policies) unless a test gives a configuration of its own; which bus it stands in for decides the
// environment variable that points at it, dbusmock's --session or --system, and how call() opens
// its connection. Tests skip where dbus-daemon (or dbusmock, when they use
// it) is missing.

#include <pwd.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <systemd/sd-bus.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace orvano::testing {

inline constexpr const char* python = "/usr/bin/python3";

// Polls `condition` until it holds or `seconds` have passed.
inline bool eventually(const std::function<bool()>& condition, double seconds = 10.0) {
    auto deadline = std::chrono::steady_clock::now() +
                    std::chrono::milliseconds(static_cast<int>(seconds * 1000));
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Starts a program with an empty signal mask (test programs block the
// loop's signals, and a child that inherited that would never see the
// SIGTERM that ends it); -1 when it cannot be started.
inline pid_t spawnProgram(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], nullptr, &attributes, argv.data(), environ) != 0) {
        pid = -1;
    }
    posix_spawnattr_destroy(&attributes);
    return pid;
}

inline void stopProgram(pid_t& pid) {
    if (pid > 0) {
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

enum class BusKind { session, system };

class PrivateBus {
  public:
    // An address where no bus listens.
    static constexpr const char* nowhere = "unix:path=/nonexistent/orvano-bus";

    explicit PrivateBus(BusKind kind) : kind_(kind) {}
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // Whether the bus daemon is there; when not, the test should skip.
    static bool daemonInstalled() { return access("/usr/bin/dbus-daemon", X_OK) == 0; }

    // Whether the daemon and dbusmock both are, for tests that start mocks.
    static bool available() {
        if (!daemonInstalled()) {
            return false;
        }
        pid_t pid = spawnProgram({python, "-c", "import dbusmock"});
        int status = 0;
        return pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status) &&
               WEXITSTATUS(status) == 0;
    }

    // Starts the daemon and points the bus's variable at it; false when it
    // does not come up. With `configFile`, the daemon runs with that
    // configuration (a system bus's policies) instead of the session one.
    bool start(const std::string& configFile = "") {
        char pattern[] = "/tmp/orvano-bus-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return false;
        }
        folder_ = pattern;
        address_ = "unix:path=" + (folder_ / "bus").string();
        daemon_ = spawnProgram({"/usr/bin/dbus-daemon",
                                configFile.empty() ? "--session" : "--config-file=" + configFile,
                                "--nofork", "--nopidfile", "--address=" + address_});
        setenv(variable(), address_.c_str(), 1);
        return daemon_ > 0 && eventually([this] { return hasOwner("org.freedesktop.DBus"); });
    }

    // Starts a system bus that runs with the package's own policy for the
    // agent's name (packaging/dbus/) inside a system bus's default policy
    // (Support/system-bus.conf), both found under the source tree `source`.
    // Only root may own the agent's name; a test run by another user stands
    // in for root in a copy of the policy.
    bool startWithAgentPolicy(const std::string& source) {
        char pattern[] = "/tmp/orvano-bus-policy-XXXXXX";
        if (mkdtemp(pattern) == nullptr) {
            return false;
        }
        policyFolder_ = pattern;
        std::string policy = fileText(source + "/packaging/dbus/org.orvano.Agent1.conf");
        std::string configuration = fileText(source + "/Tests/Support/system-bus.conf");
        if (policy.empty() || configuration.empty()) {
            return false;
        }
        if (getuid() != 0) {
            const passwd* user = getpwuid(getuid());
            if (user == nullptr) {
                return false;
            }
            replaceAll(policy, "user=\"root\"", "user=\"" + std::string(user->pw_name) + "\"");
        }
        const std::string policyPath = (policyFolder_ / "agent.conf").string();
        replaceAll(configuration, "@AGENT_POLICY@", policyPath);
        std::ofstream(policyPath) << policy;
        std::ofstream(policyFolder_ / "bus.conf") << configuration;
        return start((policyFolder_ / "bus.conf").string());
    }

    ~PrivateBus() {
        stopMocks();
        stopProgram(daemon_);
        unsetenv(variable());
        std::error_code ignored;
        for (const auto& folder : {folder_, policyFolder_}) {
            if (!folder.empty()) {
                std::filesystem::remove_all(folder, ignored);
            }
        }
    }

    const std::string& address() const { return address_; }

    // A dbusmock stand-in from `arguments` (after "-m dbusmock --session" or
    // "--system"); waits until it owns `name`.
    bool startMock(const std::string& name, std::vector<std::string> arguments) {
        arguments.insert(arguments.begin(), {python, "-m", "dbusmock",
                                             kind_ == BusKind::session ? "--session" : "--system"});
        pid_t pid = spawnProgram(arguments);
        if (pid <= 0) {
            return false;
        }
        mocks_.push_back(pid);
        return eventually([&] { return hasOwner(name); });
    }

    void stopMocks() {
        for (auto& pid : mocks_) {
            stopProgram(pid);
        }
        mocks_.clear();
    }

    // One method call from a fresh connection to the bus the variable
    // points at; the reply goes to `read`.
    bool call(const std::string& destination, const std::string& path, const std::string& interface,
              const std::string& method, const std::function<bool(sd_bus_message*)>& append,
              const std::function<bool(sd_bus_message*)>& read) const {
        sd_bus* bus = nullptr;
        if ((kind_ == BusKind::session ? sd_bus_open_user(&bus) : sd_bus_open_system(&bus)) < 0) {
            return false;
        }
        sd_bus_message* message = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        bool ok = sd_bus_message_new_method_call(bus, &message, destination.c_str(), path.c_str(),
                                                 interface.c_str(), method.c_str()) >= 0 &&
                  (!append || append(message)) &&
                  sd_bus_call(bus, message, 5'000'000, &error, &reply) >= 0 &&
                  (!read || read(reply));
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(message);
        sd_bus_flush_close_unref(bus);
        return ok;
    }

    bool hasOwner(const std::string& name) const {
        int owned = 0;
        bool ok = call(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "NameHasOwner",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "s", name.c_str()) >= 0; },
            [&](sd_bus_message* m) { return sd_bus_message_read(m, "b", &owned) >= 0; });
        return ok && owned;
    }

    // The methods a dbusmock object was called with, in order, with the
    // first string argument of each (empty when it has none).
    std::vector<std::pair<std::string, std::string>> mockCalls(const std::string& name,
                                                               const std::string& path) const {
        std::vector<std::pair<std::string, std::string>> calls;
        call(name, path, "org.freedesktop.DBus.Mock", "GetCalls", nullptr, [&](sd_bus_message* m) {
            if (sd_bus_message_enter_container(m, 'a', "(tsav)") < 0) {
                return false;
            }
            while (sd_bus_message_enter_container(m, 'r', "tsav") > 0) {
                uint64_t when = 0;
                const char* method = nullptr;
                sd_bus_message_read(m, "ts", &when, &method);
                std::string first;
                sd_bus_message_enter_container(m, 'a', "v");
                const char* contents = nullptr;
                char type = 0;
                if (sd_bus_message_peek_type(m, &type, &contents) > 0 && contents &&
                    std::string(contents) == "s") {
                    const char* text = nullptr;
                    sd_bus_message_read(m, "v", "s", &text);
                    first = text ? text : "";
                }
                while (sd_bus_message_skip(m, "v") > 0) {
                }
                sd_bus_message_exit_container(m);
                sd_bus_message_exit_container(m);
                calls.emplace_back(method ? method : "", first);
            }
            return sd_bus_message_exit_container(m) >= 0;
        });
        return calls;
    }

  private:
    static std::string fileText(const std::string& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    static void replaceAll(std::string& text, const std::string& from, const std::string& to) {
        for (auto at = text.find(from); at != std::string::npos;
             at = text.find(from, at + to.size())) {
            text.replace(at, from.size(), to);
        }
    }

    const char* variable() const {
        return kind_ == BusKind::session ? "DBUS_SESSION_BUS_ADDRESS" : "DBUS_SYSTEM_BUS_ADDRESS";
    }

    BusKind kind_;
    std::filesystem::path folder_;
    std::filesystem::path policyFolder_;
    std::string address_;
    pid_t daemon_ = -1;
    std::vector<pid_t> mocks_;
};

}  // namespace orvano::testing
