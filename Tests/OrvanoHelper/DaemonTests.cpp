// The whole daemon in-process: a real main loop and socket, fake platform
// services, simulated hardware.

#include "OrvanoHelper/Daemon.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <sstream>

#include "OrvanoCore/FakeHardware.hpp"
#include "OrvanoCore/Version.hpp"
#include "Support/FakeEnv.hpp"
#include "Support/FakePowerSource.hpp"
#include "Support/LoopThread.hpp"
#include "Support/SocketClient.hpp"

namespace orvano {
namespace {

using Clock = std::chrono::steady_clock;

TEST(DaemonArguments, ReadsDryRunTheFirstSocketWithAValueHelpAndVersion) {
    const std::string standard(OrvanoPaths::socket);
    struct Case {
        std::vector<std::string> arguments;
        DaemonOptions expected;
    };
    auto options = [](bool dryRun, std::string socket, std::vector<std::string> ignored = {}) {
        return DaemonOptions{dryRun, std::move(socket), false, false, std::move(ignored)};
    };
    auto asking = [&](bool help, bool version, std::vector<std::string> ignored = {}) {
        return DaemonOptions{false, standard, help, version, std::move(ignored)};
    };
    auto restoring = [](bool dryRun, std::string socket) {
        DaemonOptions options{dryRun, std::move(socket)};
        options.restoreOnly = true;
        return options;
    };
    const std::vector<Case> cases = {
        {{}, options(false, standard)},
        {{"--dry-run"}, options(true, standard)},
        {{"--socket", "/tmp/a.sock"}, options(false, "/tmp/a.sock")},
        // A second --socket and its value are understood and change nothing.
        {{"--socket", "/tmp/a.sock", "--socket", "/tmp/b.sock"}, options(false, "/tmp/a.sock")},
        {{"--socket"}, options(false, standard, {"--socket"})},
        {{"--verbose", "--socket"}, options(false, standard, {"--verbose", "--socket"})},
        {{"--socket", "/tmp/a.sock", "--dry-run", "--verbose"},
         options(true, "/tmp/a.sock", {"--verbose"})},
        // The value is taken as it comes, even when it looks like an option.
        {{"--socket", "--dry-run"}, options(true, "--dry-run")},
        {{"--socket", "--bogus"}, options(false, "--bogus")},
        {{"--dry-run=yes", "-socket", "/x"},
         options(false, standard, {"--dry-run=yes", "-socket", "/x"})},
        {{"--help"}, asking(true, false)},
        {{"-h", "--frobnicate"}, asking(true, false, {"--frobnicate"})},
        {{"--version"}, asking(false, true)},
        {{"--version", "--help"}, asking(true, true)},
        {{"--Help", "version"}, asking(false, false, {"--Help", "version"})},
        {{"--restore-only"}, restoring(false, standard)},
        {{"--dry-run", "--restore-only", "--socket", "/x"}, restoring(true, "/x")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.arguments));
        EXPECT_EQ(parseArguments(c.arguments), c.expected);
    }
}

TEST(DaemonArguments, IgnoredArgumentsMakeOneWarningLine) {
    const std::pair<std::vector<std::string>, std::string> cases[] = {
        {{}, ""},
        {{"--dry-run"}, ""},
        {{"--verbose"}, "orvano-helper: ignoring unknown argument --verbose\n"},
        {{"-v", "--dry-run", "x"}, "orvano-helper: ignoring unknown arguments -v x\n"},
    };
    for (const auto& [arguments, warning] : cases) {
        EXPECT_EQ(ignoredArgumentsWarning(parseArguments(arguments)), warning)
            << ::testing::PrintToString(arguments);
    }
}

TEST(DaemonArguments, HelpAndVersionNameTheProgramAndItsOptions) {
    const std::string usage = daemonUsageText();
    EXPECT_TRUE(
        usage.starts_with("Usage: orvano-helper [--dry-run] [--socket PATH] [--restore-only]\n"));
    for (const char* option :
         {"--dry-run", "--socket PATH", "--restore-only", "--help", "--version"}) {
        EXPECT_NE(usage.find(option), std::string::npos) << option;
    }
    EXPECT_EQ(daemonVersionText(), "orvano-helper " + std::string(OrvanoVersion::string) +
                                       " (helper version " + std::string(OrvanoVersion::helper) +
                                       ")\n");
}

// FakeEnv, with every peer `peer` (root unless a test says otherwise) and the
// files removed and programs run kept in one timeline.
class DaemonEnv : public FakeEnv {
  public:
    struct Event {
        std::string what;
        Clock::time_point at;
    };
    std::vector<Event> events;

    // Set by the test thread, read on the server's accept thread.
    void setPeer(PeerIdentity identity) {
        std::lock_guard lock(peerMutex_);
        peer_ = std::move(identity);
    }
    Result<PeerIdentity> peerIdentity(int) override {
        std::lock_guard lock(peerMutex_);
        return peer_;
    }
    Status removeFile(const std::string& path) override {
        events.push_back({"remove " + path, Clock::now()});
        return FakeEnv::removeFile(path);
    }
    Result<ChildResult> runProgram(const std::string& path,
                                   const std::vector<std::string>& arguments,
                                   std::optional<double> timeout) override {
        std::string line = "run " + path;
        for (const auto& argument : arguments) {
            line += " " + argument;
        }
        events.push_back({line, Clock::now()});
        return FakeEnv::runProgram(path, arguments, timeout);
    }
    std::vector<std::string> timeline() const {
        std::vector<std::string> lines;
        for (const auto& event : events) {
            lines.push_back(event.what);
        }
        return lines;
    }

  private:
    std::mutex peerMutex_;
    PeerIdentity peer_{0, 1, {}};
};

class DaemonTest : public ::testing::Test {
  protected:
    ~DaemonTest() override { restart(); }

    // Stops the loop, then drops the daemon (its server's threads may still
    // be handing requests over) and sets up a fresh loop and hardware.
    void restart() {
        runner->stop();
        daemon.reset();
        runner = std::make_unique<LoopThread>();
        hardware = std::make_shared<FakeHardware>();
        env.events.clear();
        env.logLines.clear();
    }

    // Builds and starts the daemon on the loop thread, as main() would.
    bool start(bool dryRun, std::ostream& errors) {
        auto source = std::make_unique<FakePowerSource>();
        power = source.get();
        auto started = runner->loop().callSync([&] {
            daemon = std::make_unique<Daemon>(
                Daemon::Services{env,
                                 runner->loop(),
                                 hardware,
                                 std::move(source),
                                 layout,
                                 {},
                                 [this] {
                                     ++readyCalls;
                                     socketWhenReady = std::filesystem::exists(socketPath);
                                 },
                                 "BAT0, BAT1: charge_behaviour",
                                 ownExecutable},
                DaemonOptions{dryRun, socketPath});
            return daemon->start(errors);
        });
        return started.value_or(false);
    }
    bool start(bool dryRun) {
        std::ostringstream errors;
        return start(dryRun, errors);
    }

    // The uninstall story, in the order it must happen.
    std::vector<std::string> uninstallTimeline() const {
        return {
            "run /usr/bin/systemctl disable --no-block orvano-helper.service",
            "remove /lib/systemd/system/orvano-helper.service",
            "remove /usr/libexec/orvano/orvano-helper",
            "remove " + socketPath,
            "run /usr/bin/systemctl stop --no-block orvano-helper.service",
        };
    }

    TempFolder folder;
    std::string socketPath = folder / "helper.sock";
    DaemonEnv env;
    LinuxLayout layout;
    std::optional<std::string> ownExecutable = layout.helperExecutable;
    std::shared_ptr<FakeHardware> hardware = std::make_shared<FakeHardware>();
    std::unique_ptr<LoopThread> runner = std::make_unique<LoopThread>();
    FakePowerSource* power = nullptr;  // owned by the daemon; loop thread only
    std::unique_ptr<Daemon> daemon;
    // The readiness notification: how often, and whether the socket was there.
    int readyCalls = 0;
    bool socketWhenReady = false;
};

// The start-up line keeps its words; the line after it names the real cause.
TEST_F(DaemonTest, ExitsWithStatusOneSayingWhyItCannotOpenTheSocket) {
    struct Case {
        std::string path;
        std::string errors;
    };
    const std::string tooLong = folder.path() + "/" + std::string(120, 's');
    const std::string file = folder / "important.txt";
    std::ofstream(file) << "keep me\n";
    const std::vector<Case> cases = {
        {tooLong, "Orvano helper couldn't open its socket: " + tooLong + " is " +
                      std::to_string(tooLong.size()) +
                      " bytes long; a socket path may have at most 103.\n"},
        {folder / "missing/helper.sock", "Orvano helper couldn't open its socket: The folder " +
                                             folder / "missing" + " does not exist.\n"},
        {file, "Orvano helper couldn't open its socket: " + file +
                   " is not a socket; the helper leaves it untouched.\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        socketPath = c.path;
        std::ostringstream errors;
        EXPECT_FALSE(start(false, errors));
        EXPECT_EQ(errors.str(), c.errors);
        runner->stop();
        // Handed back at start and again on the way out; nothing else touched.
        EXPECT_EQ(hardware->calls,
                  (std::vector<FakeHardware::Call>{FakeHardware::Call::restoreNormal(),
                                                   FakeHardware::Call::restoreNormal()}));
        EXPECT_TRUE(env.events.empty());
        EXPECT_EQ(readyCalls, 0);
        restart();
    }
    std::ifstream kept(file);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(kept), {}), "keep me\n");
}

// A helper whose socket was replaced (deleted, and a second helper started on
// the path) leaves the newer socket in place when it ends.
TEST_F(DaemonTest, RemovesOnlyItsOwnSocketWhenItEnds) {
    ASSERT_TRUE(start(true));
    std::filesystem::remove(socketPath);
    SocketServer later(
        env, socketPath, std::nullopt,
        [](const Request&, const PeerIdentity&) { return Response::ok(); },
        [](std::function<void()>) { return false; });
    ASSERT_FALSE(later.start());
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(runner->waitStopped(5));
    EXPECT_EQ(runner->stop(), 0);
    EXPECT_TRUE(env.timeline().empty()) << ::testing::PrintToString(env.timeline());
    EXPECT_TRUE(std::filesystem::exists(socketPath));
    ASSERT_FALSE(env.logLines.empty());
    EXPECT_EQ(env.logLines.back(),
              "Orvano helper: " + socketPath + " is no longer its socket; leaving it in place");
    later.stop();
}

TEST_F(DaemonTest, ExitsWithStatusOneNamingAStartUpStepThatFails) {
    // sd-event refuses a signal source for a signal the loop thread has not
    // blocked, so unblocking SIGHUP there makes the signal step fail.
    ASSERT_TRUE(runner->loop().runSync([] {
        sigset_t hangUp;
        sigemptyset(&hangUp);
        sigaddset(&hangUp, SIGHUP);
        pthread_sigmask(SIG_UNBLOCK, &hangUp, nullptr);
    }));
    std::ostringstream errors;
    EXPECT_FALSE(start(true, errors));
    EXPECT_EQ(errors.str(),
              "Orvano helper couldn't set up its termination signals: watching SIGHUP: Device or "
              "resource busy\n");
    runner->stop();
    EXPECT_EQ(hardware->calls.back(), FakeHardware::Call::restoreNormal());
    // The socket was never opened: no client can have been left waiting on a
    // loop that never runs (and the daemon's end would wait for it).
    EXPECT_FALSE(std::filesystem::exists(socketPath));
    EXPECT_TRUE(env.timeline().empty());
    EXPECT_EQ(readyCalls, 0);
}

TEST_F(DaemonTest, TellsTheServiceManagerOnceWhenTheSocketListens) {
    ASSERT_TRUE(start(true));
    EXPECT_EQ(readyCalls, 1);
    EXPECT_TRUE(socketWhenReady);
}

TEST_F(DaemonTest, HandsBackRemovesTheSocketAndExitsZeroOnATerminationSignal) {
    const std::pair<int, std::string> signals[] = {
        {SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(start(true));
        Client client(socketPath);
        ASSERT_TRUE(client.send("{\"status\":{}}\n"));
        ASSERT_TRUE(client.readLine());
        kill(getpid(), signal);
        ASSERT_TRUE(runner->waitStopped(5));
        EXPECT_EQ(runner->stop(), 0);
        EXPECT_EQ(env.timeline(), std::vector<std::string>{"remove " + socketPath});
        ASSERT_FALSE(hardware->calls.empty());
        EXPECT_EQ(hardware->calls.back(), FakeHardware::Call::restoreNormal());
        ASSERT_FALSE(env.logLines.empty());
        EXPECT_EQ(env.logLines.back(),
                  "Orvano helper: " + name + "; charging handed back; exiting");
        restart();
    }
}

TEST_F(DaemonTest, UninstallRequestIsAnsweredBeforeTheHelperRemovesItself) {
    ASSERT_TRUE(start(false));
    Client client(socketPath);
    ASSERT_TRUE(client.send("{\"uninstall\":{}}\n"));
    auto reply = client.readLine();
    auto answeredAt = Clock::now();
    EXPECT_EQ(reply, "{\"ok\":{}}");
    ASSERT_TRUE(runner->waitStopped(5));
    EXPECT_EQ(runner->stop(), 0);
    EXPECT_EQ(env.timeline(), uninstallTimeline());
    ASSERT_FALSE(env.events.empty());
    EXPECT_LT(answeredAt, env.events.front().at);
    EXPECT_EQ(hardware->calls.back(), FakeHardware::Call::restoreNormal());
    ASSERT_FALSE(env.logLines.empty());
    EXPECT_EQ(env.logLines.back(),
              "Orvano helper: uninstall asked; removing itself; charging handed back");
}

// Only the installed helper removes anything, and files that dpkg installed
// are left to it: deleting them would corrupt its records.
TEST_F(DaemonTest, UninstallLeavesFilesThatAreNotItsOwnToRemove) {
    struct Case {
        const char* name;
        std::optional<std::string> executable;  // what /proc/self/exe reads
        std::optional<std::string> packageList;
        std::vector<std::string> timeline;
    };
    const std::string disable = "run /usr/bin/systemctl disable --no-block orvano-helper.service";
    const std::string stop = "run /usr/bin/systemctl stop --no-block orvano-helper.service";
    const std::string removeSocket = "remove " + socketPath;
    const std::vector<Case> cases = {
        {"installed by dpkg",
         layout.helperExecutable,
         "/.\n/usr\n/usr/libexec/orvano\n/usr/libexec/orvano/orvano-helper\n/usr/bin/orvanoctl\n",
         {disable, removeSocket, stop}},
        {"installed by hand", layout.helperExecutable, std::nullopt, uninstallTimeline()},
        {"another package's list only", layout.helperExecutable,
         "/usr/libexec/orvano/orvano-helper.old\n", uninstallTimeline()},
        {"started from a build folder",
         "/home/dev/orvano/build/orvano-helper",
         std::nullopt,
         {removeSocket}},
        {"own executable unknown", std::nullopt, std::nullopt, {removeSocket}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ownExecutable = c.executable;
        env.files.erase(layout.packageFileList);
        if (c.packageList) {
            env.files[layout.packageFileList] = *c.packageList;
        }
        ASSERT_TRUE(start(false));
        Client client(socketPath);
        ASSERT_TRUE(client.send("{\"uninstall\":{}}\n"));
        EXPECT_EQ(client.readLine(), "{\"ok\":{}}");
        ASSERT_TRUE(runner->waitStopped(5));
        EXPECT_EQ(runner->stop(), 0);
        EXPECT_EQ(env.timeline(), c.timeline);
        EXPECT_EQ(hardware->calls.back(), FakeHardware::Call::restoreNormal());
        restart();
    }
}

// The console user reaches the helper through either installed program, and
// through nothing else.
TEST_F(DaemonTest, AdmitsTheConsoleUserRunningAnInstalledProgram) {
    const uid_t consoleUid = 1000;
    env.console = consoleUid;
    env.files[layout.installedClient] = "";
    const std::pair<std::string, bool> cases[] = {
        {"/usr/bin/orvanoctl", true},
        {"/usr/bin/orvano-session", true},
        {"/usr/bin/python3", false},
    };
    ASSERT_TRUE(start(false));
    for (const auto& [executable, admitted] : cases) {
        SCOPED_TRACE(executable);
        env.setPeer(PeerIdentity{consoleUid, 7, executable});
        Client client(socketPath);
        if (admitted) {
            ASSERT_TRUE(client.send("{\"status\":{}}\n"));
            EXPECT_TRUE(client.readLine());
        } else {
            // A refused peer is closed on the accept thread before anything
            // is read, so the send itself may already fail: all it can
            // observe whatever the timing is the end without an answer.
            client.send("{\"status\":{}}\n");
            EXPECT_TRUE(client.closedWithin(3.0));
            EXPECT_TRUE(client.pending().empty());
        }
    }
}

// While the root agent keeps the heartbeat, the console user's programs may
// look but not change the machine: whatever client they use, the helper
// refuses and keeps the agent's settings. The fence falls when root hands
// back or its heartbeat lapses.
TEST_F(DaemonTest, KeepsTheAgentsSettingsAgainstTheConsoleUser) {
    const uid_t consoleUid = 1000;
    env.console = consoleUid;
    env.files[layout.installedClient] = "";
    ASSERT_TRUE(start(false));
    const PeerIdentity agent{0, 10, "/usr/libexec/orvano/orvano-agent"};
    const PeerIdentity user{consoleUid, 20, layout.installedClient};
    // Each exchange ends only once the helper has let its connection go: the
    // user may hold no more than three slots, and the next connection must
    // not find this one's still taken.
    auto send = [&](const PeerIdentity& peer, const std::string& line) {
        env.setPeer(peer);
        Client client(socketPath);
        client.send(line);
        auto answer = client.readLine().value_or("(closed)");
        EXPECT_TRUE(client.hangUp()) << "the helper kept the connection of " << line;
        return answer;
    };
    auto limit = [&] {
        return runner->loop().callSync([&] { return daemon->controller().settings().limit; });
    };
    auto advance = [&](double seconds) { runner->loop().runSync([&] { env.awake += seconds; }); };
    // Lines as they go over the wire; an answer without its line feed.
    auto applying = [](std::int64_t limit) {
        ChargeSettings settings;
        settings.limit = limit;
        return Wire::encode(Request::apply(settings, SessionState{})).value();
    };
    auto refusal = [](const char* sentence) {
        std::string line = Wire::encode(Response::error(sentence)).value();
        line.pop_back();
        return line;
    };
    const std::string keeps = refusal(
        "The Orvano agent keeps this machine's settings: change them with orvanoctl set or the "
        "Orvano application.");
    const std::string selfTestRefused = refusal(
        "The Orvano agent keeps this machine's settings: run the self test as root (sudo "
        "orvanoctl self-test).");
    const std::string applyNinety = applying(90);

    // The agent applies 60 and keeps its heartbeat.
    env.setPeer(agent);
    {
        Client client(socketPath);
        ASSERT_TRUE(client.apply(60));
    }
    ASSERT_EQ(limit(), 60);
    const auto callsBefore = runner->loop().callSync([&] { return hardware->calls.size(); });
    advance(100);
    EXPECT_TRUE(send(agent, "{\"heartbeat\":{}}\n").starts_with("{\"status\":"));
    advance(100);  // 100 s after the heartbeat: still within its 120 s

    const std::pair<std::string, std::string> refused[] = {
        {applyNinety, keeps},
        {"{\"restoreNormal\":{}}\n", keeps},
        {"{\"selfTest\":{}}\n", selfTestRefused},
        {"{\"uninstall\":{}}\n", keeps},
    };
    for (const auto& [request, answer] : refused) {
        SCOPED_TRACE(request);
        EXPECT_EQ(send(user, request), answer);
    }
    // Looking is allowed.
    EXPECT_TRUE(send(user, "{\"status\":{}}\n").starts_with("{\"status\":"));
    EXPECT_TRUE(send(user, "{\"heartbeat\":{}}\n").starts_with("{\"status\":"));
    EXPECT_EQ(limit(), 60);
    EXPECT_EQ(runner->loop().callSync([&] { return hardware->calls.size(); }), callsBefore);
    EXPECT_FALSE(runner->waitStopped(0.7)) << "no uninstall was scheduled";

    // Root itself is never fenced.
    EXPECT_TRUE(send(agent, applyNinety).starts_with("{\"status\":"));
    EXPECT_EQ(limit(), 90);

    // Past the heartbeat's time-out the agent no longer holds the machine.
    advance(HelperController::heartbeatTimeout + 1);
    EXPECT_TRUE(send(user, applying(75)).starts_with("{\"status\":"));
    EXPECT_EQ(limit(), 75);

    // Nor once root handed charging back.
    EXPECT_TRUE(send(agent, "{\"heartbeat\":{}}\n").starts_with("{\"status\":"));
    EXPECT_EQ(send(user, applyNinety), keeps);
    EXPECT_EQ(send(agent, "{\"restoreNormal\":{}}\n"), "{\"ok\":{}}");
    EXPECT_EQ(send(user, "{\"restoreNormal\":{}}\n"), "{\"ok\":{}}");
}

// Where the package installed the helper, only root uninstalls it, agent or
// not; removing the package is the way.
TEST_F(DaemonTest, RefusesAnUninstallFromAUserWhenThePackageInstalledTheHelper) {
    const uid_t consoleUid = 1000;
    env.console = consoleUid;
    env.files[layout.installedClient] = "";
    env.files[layout.packageFileList] = "/usr/libexec/orvano/orvano-helper\n";
    ASSERT_TRUE(start(false));
    env.setPeer(PeerIdentity{consoleUid, 20, layout.installedClient});
    {
        Client client(socketPath);
        ASSERT_TRUE(client.send("{\"uninstall\":{}}\n"));
        EXPECT_EQ(client.readLine(),
                  "{\"error\":{\"_0\":\"The orvano package installed this helper: remove the "
                  "package to remove it (sudo apt remove orvano).\"}}");
    }
    EXPECT_FALSE(runner->waitStopped(0.7));
    env.setPeer(PeerIdentity{0, 10, std::nullopt});
    Client root(socketPath);
    ASSERT_TRUE(root.send("{\"uninstall\":{}}\n"));
    EXPECT_EQ(root.readLine(), "{\"ok\":{}}");
    EXPECT_TRUE(runner->waitStopped(5));
}

TEST_F(DaemonTest, DryRunNeverUninstallsOnRequest) {
    ASSERT_TRUE(start(true));
    Client client(socketPath);
    ASSERT_TRUE(client.send("{\"uninstall\":{}}\n"));
    EXPECT_EQ(client.readLine(), "{\"ok\":{}}");
    // Well past the delayed check, the helper still answers.
    EXPECT_FALSE(runner->waitStopped(1.0));
    ASSERT_TRUE(client.send("{\"status\":{}}\n"));
    EXPECT_TRUE(client.readLine());
    runner->stop();
    EXPECT_TRUE(env.events.empty());
}

TEST_F(DaemonTest, UninstallsOnTheThirdTickWithoutTheClient) {
    struct Case {
        const char* name;
        bool dryRun;
        bool clientInstalled;
        bool uninstalls;
    };
    for (auto c :
         {Case{"client removed", false, false, true}, Case{"client installed", false, true, false},
          Case{"client removed, dry run", true, false, false}}) {
        SCOPED_TRACE(c.name);
        if (c.clientInstalled) {
            env.files[layout.installedClient] = "";
        }
        ASSERT_TRUE(start(c.dryRun));
        for (int tick = 1; tick <= 3; ++tick) {
            // Power-source changes tick the controller, like the timer.
            runner->loop().runSync([&] { power->send(PowerMessage::powerSourceChanged); });
            if (tick < 3) {
                EXPECT_FALSE(runner->waitStopped(0.05)) << tick;
            }
        }
        EXPECT_EQ(runner->waitStopped(c.uninstalls ? 5.0 : 0.2), c.uninstalls);
        runner->stop();
        EXPECT_EQ(env.timeline(), c.uninstalls ? uninstallTimeline() : std::vector<std::string>{});
        const std::string removing =
            "Orvano helper: /usr/bin/orvanoctl is gone; removing itself; charging handed back";
        EXPECT_EQ(env.logLines.back() == removing, c.uninstalls);
        restart();
        env.files.clear();
    }
}

TEST_F(DaemonTest, LooksForTheControlsOnPowerChangesAndOnTicksWithoutControl) {
    env.files[layout.installedClient] = "";
    ASSERT_TRUE(start(false));
    auto rechecks = [&] {
        return runner->loop().callSync([&] { return hardware->rechecks; }).value_or(-1);
    };
    // A power_supply change (a battery driver loading, a dock) always looks.
    runner->loop().runSync([&] { power->send(PowerMessage::powerSourceChanged); });
    EXPECT_EQ(rechecks(), 1);
    // A timer tick looks only while there is no control.
    runner->loop().runSync([&] { daemon->tick(); });
    EXPECT_EQ(rechecks(), 1);
    runner->loop().runSync([&] {
        hardware->controlAvailableValue = false;
        daemon->tick();
    });
    EXPECT_EQ(rechecks(), 2);
}

TEST_F(DaemonTest, PreparesForSleepBeforeAcknowledgingIt) {
    // Charging under control just below the limit, inside the sailing band:
    // before sleep the controller stops charging.
    hardware->info.percent = 78;
    ASSERT_TRUE(start(true));
    Client client(socketPath);
    ASSERT_TRUE(client.apply(80));
    auto acknowledged = runner->loop().callSync([&] {
        std::size_t callsBefore = hardware->calls.size();
        std::size_t callsAtAcknowledgement = 0;
        power->onAcknowledge = [&] { callsAtAcknowledgement = hardware->calls.size(); };
        power->send(PowerMessage::willSleep);
        return std::pair(callsBefore, callsAtAcknowledgement);
    });
    ASSERT_TRUE(acknowledged);
    EXPECT_EQ(power->acknowledgements, 1);
    EXPECT_GT(acknowledged->second, acknowledged->first);
    ASSERT_TRUE(hardware->lastApplied());
    EXPECT_TRUE(hardware->lastApplied()->inhibitCharging);
}

TEST_F(DaemonTest, TellsTheJournalWhatItDoesInOneLinePerEvent) {
    const std::string started = "Orvano helper: " + std::string(OrvanoVersion::string) +
                                " started (helper version " + std::string(OrvanoVersion::helper) +
                                "); control BAT0, BAT1: charge_behaviour; dry run";
    const std::string charging =
        "Orvano helper: outputs inhibit=0 force-discharge=0 heat-pause=0 hold-awake=1 "
        "light=system (charging)";
    const std::string holding =
        "Orvano helper: outputs inhibit=1 force-discharge=0 heat-pause=0 hold-awake=0 "
        "light=system (holding)";
    const std::string lapsed = "Orvano helper: no heartbeat for 120 s; charging handed back";

    auto tick = [&](double awakeSeconds, std::int64_t percent) {
        runner->loop().runSync([&] {
            env.awake += awakeSeconds;
            hardware->info.percent = percent;
            power->send(PowerMessage::powerSourceChanged);
        });
    };
    auto logged = [&] { return runner->loop().callSync([&] { return env.logLines; }); };

    ASSERT_TRUE(start(true));
    EXPECT_EQ(logged(), std::vector<std::string>{started});

    // Applied at half charge: charging under control.
    Client client(socketPath);
    ASSERT_TRUE(client.apply(80));
    // A status request and a tick that change nothing add nothing.
    ASSERT_TRUE(client.send("{\"status\":{}}\n"));
    ASSERT_TRUE(client.readLine());
    tick(20, 50);
    EXPECT_EQ(logged(), (std::vector<std::string>{started, charging}));

    // At the limit the outputs change once; past the heartbeat's time-out the
    // hand-back is one line of its own, not an outputs line as well.
    tick(20, 80);
    tick(20, 80);
    tick(HelperController::heartbeatTimeout, 80);
    tick(20, 80);
    EXPECT_EQ(logged(), (std::vector<std::string>{started, charging, holding, lapsed}));

    // A hand-back that fails on the way out says so.
    runner->loop().runSync([&] { hardware->restoreSucceeds = false; });
    kill(getpid(), SIGTERM);
    ASSERT_TRUE(runner->waitStopped(5));
    runner->stop();
    EXPECT_EQ(env.logLines, (std::vector<std::string>{started, charging, holding, lapsed,
                                                      "Orvano helper: SIGTERM; handing charging "
                                                      "back failed; exiting"}));
}

}  // namespace
}  // namespace orvano
