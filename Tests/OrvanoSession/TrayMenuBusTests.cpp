// The tray menu through its D-Bus interface on a private session bus. A host
// reads the menu and clicks from its own connection, as a panel does. First
// against the real agent and a dry-run helper (the built programs) on a
// private system bus; then, for what the real agent cannot easily show (any
// refusal, any state on demand), with python3-dbusmock standing in for the
// agent (Tests/Support/orvano_agent_mock.py), the notification daemon, and a
// running window (Tests/Data/dbusmock/orvano_application.py). The agent's
// answers are seen by their effect on its properties; a refusal by the
// notification that shows it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <thread>

#include "OrvanoApp/SettingsFiles.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "OrvanoSession/AgentBus.hpp"
#include "OrvanoSession/TrayController.hpp"
#include "Support/PrivateBus.hpp"

namespace orvano {
namespace {

using testing::BusKind;
using testing::PrivateBus;

// One menu entry as a host sees it. toggle stays -1 when the entry has no toggle-state property.
struct Item {
    std::int32_t id = 0;
    std::string label;
    bool enabled = true;
    int toggle = -1;
    bool separator = false;
};

// (ia{sv}av), the item and its children in order.
bool readLayout(sd_bus_message* m, std::vector<Item>& items) {
    if (sd_bus_message_enter_container(m, 'r', "ia{sv}av") <= 0) {
        return false;
    }
    Item item;
    sd_bus_message_read(m, "i", &item.id);
    sd_bus_message_enter_container(m, 'a', "{sv}");
    // Each property is a dict entry of name and variant. Unknown names are skipped so the reader
    // stays in step with the message.
    while (sd_bus_message_enter_container(m, 'e', "sv") > 0) {
        const char* key = nullptr;
        sd_bus_message_read(m, "s", &key);
        const std::string name = key;
        const char* text = nullptr;
        int flag = 0;
        if (name == "label" && sd_bus_message_read(m, "v", "s", &text) >= 0) {
            item.label = text;
        } else if (name == "type" && sd_bus_message_read(m, "v", "s", &text) >= 0) {
            // An entry is a separator only when its "type" is "separator"; every other type leaves
            // the flag false.
            item.separator = std::string(text) == "separator";
        } else if (name == "enabled" && sd_bus_message_read(m, "v", "b", &flag) >= 0) {
            item.enabled = flag != 0;
        } else if (name == "toggle-state") {
            // A toggle-state that fails to read leaves toggle at -1.
            sd_bus_message_read(m, "v", "i", &item.toggle);
        } else {
            sd_bus_message_skip(m, "v");
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    items.push_back(item);
    sd_bus_message_enter_container(m, 'a', "v");
    // Every child is a variant wrapping the same (ia{sv}av) struct.
    while (sd_bus_message_enter_container(m, 'v', "(ia{sv}av)") > 0) {
        if (!readLayout(m, items)) {
            return false;
        }
        sd_bus_message_exit_container(m);
    }
    sd_bus_message_exit_container(m);
    // The last exit leaves the item's own struct; its result is what the caller sees.
    return sd_bus_message_exit_container(m) >= 0;
}

// A linear search by id that returns null when no entry has that id. Callers that dereference the
// result assume the entry exists.
const Item* itemWith(const std::vector<Item>& items, std::int32_t id) {
    for (const auto& item : items) {
        if (item.id == id) {
            return &item;
        }
    }
    return nullptr;
}

class TrayMenuBusTest : public ::testing::Test {
  protected:
    // Order matters: the bus, the agent side, the notification mock, then three connections. `bus`
    // serves the menu, `systemBus` talks to the agent, and `host` watches as a panel would.
    void SetUp() override {
        if (!PrivateBus::available()) {
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        }
        ASSERT_TRUE(session.start());
        startAgent();
        // A GTEST_SKIP or ASSERT inside startAgent only returns from that helper, so SetUp must
        // check the result and stop itself.
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        ASSERT_TRUE(session.startMock("org.freedesktop.Notifications",
                                      {"--template", "notification_daemon"}));
        ASSERT_GE(sd_bus_open_user(&bus), 0);
        ASSERT_GE(sd_bus_open_system(&systemBus), 0);
        ASSERT_GE(sd_bus_open_user(&host), 0);
        const char* unique = nullptr;
        ASSERT_GE(sd_bus_get_unique_name(bus, &unique), 0);
        // The host addresses the menu by this connection's unique name, as the menu owns no
        // well-known name.
        menuOwner = unique;
        // Each match increments the int passed as userdata. The two counters record layout signals
        // and item-change signals from the menu.
        for (auto [member, counter] : {std::pair{"LayoutUpdated", &layoutUpdates},
                                       std::pair{"ItemsPropertiesUpdated", &itemUpdates}}) {
            ASSERT_GE(sd_bus_match_signal(
                          host, nullptr, menuOwner.c_str(), DbusMenu::objectPath,
                          DbusMenu::interface, member,
                          [](sd_bus_message*, void* userdata, sd_bus_error*) {
                              ++*static_cast<int*>(userdata);
                              return 0;
                          },
                          counter),
                      0);
        }
        agent = std::make_unique<AgentBus>(systemBus);
        notifier = std::make_unique<DesktopNotifier>(bus);
        // The program path does not exist, and the launcher's clock is the test's `clock` field,
        // so the tests control time.
        launcher =
            std::make_unique<WindowLauncher>(bus, "/nonexistent/orvano", [this] { return clock; });
        controller = std::make_unique<TrayController>(bus, *agent, *launcher, *notifier);
        // No test starts before the agent's properties have been read.
        ASSERT_TRUE(pumpUntil([&] { return agent->view().reachable; }));
    }

    // What serves org.orvano.Agent1 on the private system bus.
    virtual void startAgent() {
        ASSERT_TRUE(system.start());
        ASSERT_TRUE(system.startMock("org.orvano.Agent1", {"--template", ORVANO_TEST_DATA
                                                           "/../Support/orvano_agent_mock.py"}));
    }

    // The objects are destroyed before the connections they were built on, and in reverse order of
    // creation.
    void TearDown() override {
        controller.reset();
        launcher.reset();
        notifier.reset();
        agent.reset();
        sd_bus_flush_close_unref(host);
        sd_bus_flush_close_unref(systemBus);
        sd_bus_flush_close_unref(bus);
    }

    // Lets every connection of ours run until `condition` holds.
    bool pumpUntil(const std::function<bool()>& condition, double seconds = 10.0) {
        return testing::eventually(
            [&] {
                // All three connections are drained on each poll, because one exchange can cross
                // all of them.
                for (sd_bus* b : {bus, systemBus, host}) {
                    while (sd_bus_process(b, nullptr) > 0) {
                    }
                }
                return condition();
            },
            seconds);
    }

    // Runs a blocking caller on a thread of its own while ours serves.
    bool onHost(const std::function<bool()>& caller) {
        std::atomic<bool> done = false;
        bool ok = false;
        std::thread thread([&] {
            ok = caller();
            done = true;
        });
        pumpUntil([&] { return done.load(); });
        thread.join();
        return ok;
    }

    bool menuCall(const std::string& method, const std::function<bool(sd_bus_message*)>& append,
                  const std::function<bool(sd_bus_message*)>& read = nullptr) {
        return onHost([&] {
            return session.call(menuOwner, DbusMenu::objectPath, DbusMenu::interface, method,
                                append, read);
        });
    }

    // GetLayout(parent 0, depth -1, no property names) returns the whole tree. The reply is a
    // revision number followed by the root struct.
    std::vector<Item> layout(std::uint32_t* revision = nullptr) {
        std::vector<Item> items;
        menuCall(
            "GetLayout",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 0, -1, 0) >= 0; },
            [&](sd_bus_message* m) {
                std::uint32_t r = 0;
                bool ok = sd_bus_message_read(m, "u", &r) >= 0 && readLayout(m, items);
                if (revision) {
                    *revision = r;
                }
                return ok;
            });
        return items;
    }

    bool click(std::int32_t id, const char* kind = "clicked") {
        return menuCall("Event", [&](sd_bus_message* m) {
            // Event takes the id, the kind, a variant of data (here int 0) and a timestamp of 0.
            return sd_bus_message_append(m, "isvu", id, kind, "i", 0, 0U) >= 0;
        });
    }

    // From now on the stand-in answers every change with this error.
    void agentRefuses(const char* name, const char* sentence) {
        ASSERT_TRUE(system.call(
            AgentBus::busName, AgentBus::objectPath, "org.freedesktop.DBus.Mock", "SetRefusal",
            [&](sd_bus_message* m) { return sd_bus_message_append(m, "ss", name, sentence) >= 0; },
            nullptr));
    }

    // Lets the connections run a while longer, for answers that should not come.
    void settle() {
        // The condition is never true, so this pumps for the full half second. It gives any
        // unwanted reply or notification time to arrive.
        pumpUntil([] { return false; }, 0.5);
    }

    // The stand-in's UpdateProperties, as the agent's own change would.
    void agentChanges(const char* property, const char* type, const void* value) {
        ASSERT_TRUE(system.call(
            AgentBus::busName, AgentBus::objectPath, "org.freedesktop.DBus.Mock",
            "UpdateProperties",
            [&](sd_bus_message* m) {
                // Builds UpdateProperties(interface, {property: variant}). Every container that is
                // opened is closed again.
                return sd_bus_message_append(m, "s", AgentBus::interface) >= 0 &&
                       sd_bus_message_open_container(m, 'a', "{sv}") >= 0 &&
                       sd_bus_message_open_container(m, 'e', "sv") >= 0 &&
                       sd_bus_message_append(m, "s", property) >= 0 &&
                       sd_bus_message_open_container(m, 'v', type) >= 0 &&
                       sd_bus_message_append_basic(m, type[0], value) >= 0 &&
                       sd_bus_message_close_container(m) >= 0 &&
                       sd_bus_message_close_container(m) >= 0 &&
                       sd_bus_message_close_container(m) >= 0;
            },
            nullptr));
    }

    PrivateBus session{BusKind::session};
    PrivateBus system{BusKind::system};
    sd_bus* bus = nullptr;
    sd_bus* systemBus = nullptr;
    sd_bus* host = nullptr;
    std::string menuOwner;
    int layoutUpdates = 0;
    int itemUpdates = 0;
    // The time in seconds that the launcher reads; only the launch test changes it.
    double clock = 100;
    std::unique_ptr<AgentBus> agent;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<WindowLauncher> launcher;
    std::unique_ptr<TrayController> controller;
};

// The built agent on a laptop emulated by umockdev (a battery at 78 %, on
// its adapter), with the built helper in a dry run, on a private system bus
// with the package's own policy and python3-dbusmock's polkitd allowing
// changes (asked only when the test does not run as root, whom the agent
// trusts).
class TrayMenuRealAgentTest : public TrayMenuBusTest {
  protected:
    static constexpr const char* umockdevRun = "/usr/bin/umockdev-run";
    static constexpr const char* polkitName = "org.freedesktop.PolicyKit1";
    static constexpr const char* polkitPath = "/org/freedesktop/PolicyKit1/Authority";

    // Skips without umockdev-run. Otherwise it builds a temporary folder with state, run and
    // policy files, and starts the system bus with the package's policy. It also starts a polkit
    // mock that allows the change action. Then it starts the dry-run helper and waits for its
    // socket, and finally starts the real agent under umockdev.
    void startAgent() override {
        if (access(umockdevRun, X_OK) != 0) {
            GTEST_SKIP() << "umockdev-run missing";
        }
        // mkdtemp fills in the X's in place, so the folder name is read back from the buffer
        // afterwards.
        char pattern[] = "/tmp/orvano-tray-agent-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        folder = pattern;
        const std::string socket = folder + "/helper.sock";
        std::filesystem::create_directories(folder + "/state");
        std::filesystem::create_directories(folder + "/run");
        // A metrics folder of its own: a test agent never writes node
        // exporter's folder on this machine.
        std::ofstream(folder + "/policy.json")
            << R"({"metricsFolder": ")" << folder << R"(/metrics"})";
        ASSERT_TRUE(system.startWithAgentPolicy(ORVANO_TEST_DATA "/../.."));
        ASSERT_TRUE(system.startMock(polkitName, {"--template", "polkitd"}));
        ASSERT_TRUE(system.call(
            polkitName, polkitPath, "org.freedesktop.DBus.Mock", "SetAllowed",
            [](sd_bus_message* m) {
                // An array of one action id, the action the agent asks polkit about for changes.
                return sd_bus_message_append(m, "as", 1, "org.orvano.change-settings") >= 0;
            },
            nullptr));
        // umockdev-run preloads its own library, which opens and examines
        // files where the sanitizers do not see it: an address-sanitizer
        // build of the agent would refuse to start because its runtime is
        // not first, and the thread sanitizer would take a descriptor that
        // library used and one the agent later closes for a race.
        for (auto [variable, option] :
             {std::pair{"ASAN_OPTIONS", "verify_asan_link_order=0"},
              std::pair{"TSAN_OPTIONS", "ignore_noninstrumented_modules=1"}}) {
            const char* options = std::getenv(variable);
            // The option is appended to any existing value, separated by ':'. For example,
            // "detect_leaks=0" becomes "detect_leaks=0:verify_asan_link_order=0". This is set
            // before either program is spawned.
            setenv(variable,
                   ((options && *options ? std::string(options) + ":" : "") + option).c_str(), 1);
        }
        helper = testing::spawnProgram({ORVANO_HELPER, "--dry-run", "--socket", socket});
        // The agent is given the helper's socket, so it starts only once the socket file exists.
        ASSERT_TRUE(testing::eventually([&] { return access(socket.c_str(), F_OK) == 0; }));
        agentProcess = testing::spawnProgram(
            {umockdevRun, "-d", ORVANO_TEST_DATA "/umockdev/laptop-78.umockdev", "--", ORVANO_AGENT,
             "--state-dir", folder + "/state", "--run-dir", folder + "/run", "--socket", socket,
             "--policy", folder + "/policy.json"});
        // Starting under umockdev can be slow, so this waits up to 20 s for the agent's name.
        ASSERT_TRUE(testing::eventually([&] { return system.hasOwner(AgentBus::busName); }, 20));
    }

    // The base tears down first, so no connection is still talking to the agent when it is
    // stopped.
    void TearDown() override {
        TrayMenuBusTest::TearDown();
        testing::stopProgram(agentProcess);
        testing::stopProgram(helper);
        if (!folder.empty()) {
            std::filesystem::remove_all(folder);
        }
    }

    // The limit in the agent's stored settings; -1 when none are stored.
    std::int64_t storedLimit() {
        LinuxEnv env;
        auto stored = SettingsFiles(env, folder + "/state").loadSettings();
        // -1 covers both a failed load and a load that found no settings.
        return stored && *stored ? (*stored)->limit : -1;
    }

    std::string folder;
    pid_t helper = -1;
    pid_t agentProcess = -1;
};

TEST_F(TrayMenuRealAgentTest, ThePresetsAndTheTopUpReachTheAgent) {
    auto items = layout();
    ASSERT_EQ(items.size(), 11u);  // the root and ten entries
    // Only the percentage before " · " is compared. The rest of the status line depends on the
    // agent's state.
    EXPECT_EQ(items[1].label.substr(0, items[1].label.find(" · ")), "78 %");
    // Preset ids are 1000 plus the percentage: 1060 is 60 %, 1080 is 80 % and 1100 is 100 %. The
    // emulated battery's limit is 80, so 1080 is the toggled one.
    for (auto [id, on] : {std::pair{1060, 0}, std::pair{1080, 1}, std::pair{1100, 0}}) {
        const Item* preset = itemWith(items, id);
        ASSERT_NE(preset, nullptr) << id;
        EXPECT_EQ(preset->toggle, on) << id;
        EXPECT_TRUE(preset->enabled) << id;
    }
    EXPECT_EQ(itemWith(items, topUpId)->label, "Top up to 100 % now");
    EXPECT_EQ(itemWith(items, openId)->label, "Open Orvano");

    // A preset: the agent stores it and says so; the menu follows.
    ASSERT_TRUE(click(1060));
    // The agent's property changes first, then its stored settings. The menu's toggle follows the
    // property.
    ASSERT_TRUE(pumpUntil([&] { return agent->view().limit == 60; }));
    EXPECT_EQ(storedLimit(), 60);
    ASSERT_TRUE(pumpUntil([&] { return itemWith(layout(), 1060)->toggle == 1; }));
    EXPECT_EQ(itemWith(layout(), 1080)->toggle, 0);

    // The top-up, then the same entry stops it.
    ASSERT_TRUE(click(topUpId));
    // The menu starts the top-up by calling the agent, and its label then switches to the stop
    // action.
    ASSERT_TRUE(pumpUntil([&] { return agent->view().session == "topUp"; }));
    ASSERT_TRUE(pumpUntil([&] { return itemWith(layout(), topUpId)->label == "Stop top-up"; }));
    ASSERT_TRUE(click(topUpId));
    ASSERT_TRUE(pumpUntil([&] { return agent->view().session.empty(); }));
    EXPECT_EQ(notifier->taken(), 0) << "nothing was refused";
}

TEST_F(TrayMenuBusTest, TheLayoutFollowsTheAgentsSignals) {
    std::uint32_t firstRevision = 0;
    auto items = layout(&firstRevision);

    ASSERT_EQ(items.size(), 11u);  // the root and ten entries
    EXPECT_EQ(items[0].id, 0);
    EXPECT_EQ(items[1].label, "80 % · Holding the charge at the limit.");
    // The status line is shown but cannot be clicked.
    EXPECT_FALSE(items[1].enabled);
    EXPECT_TRUE(items[2].separator);
    for (auto [id, on] : {std::pair{1060, 0}, std::pair{1080, 1}, std::pair{1100, 0}}) {
        const Item* preset = itemWith(items, id);
        ASSERT_NE(preset, nullptr) << id;
        EXPECT_EQ(preset->toggle, on) << id;
    }
    EXPECT_EQ(itemWith(items, topUpId)->label, "Top up to 100 % now");
    EXPECT_EQ(itemWith(items, calibrateId)->label, "Calibrate");
    EXPECT_EQ(itemWith(items, openId)->label, "Open Orvano");

    // Let the signals of the start arrive, then count from there.
    pumpUntil([] { return false; }, 0.2);
    const int layoutsBefore = layoutUpdates;
    const int itemsBefore = itemUpdates;

    // A custom limit adds an entry: a new layout.
    const std::int64_t custom = 75;
    // 75 is not a preset, so the menu gains an entry with id 1075. A new entry needs
    // LayoutUpdated, not just an item update.
    agentChanges("Limit", "x", &custom);
    ASSERT_TRUE(pumpUntil([&] { return layoutUpdates == layoutsBefore + 1; }));

    std::uint32_t revision = 0;
    items = layout(&revision);
    // Each new layout carries a higher revision.
    EXPECT_GT(revision, firstRevision);
    ASSERT_NE(itemWith(items, 1075), nullptr);
    EXPECT_EQ(itemWith(items, 1075)->toggle, 1);
    EXPECT_EQ(itemWith(items, 1080)->toggle, 0);

    // A session changes labels only.
    const char* topUp = "topUp";
    // The string itself is passed as the value for "s".
    agentChanges("Session", "s", topUp);
    ASSERT_TRUE(pumpUntil([&] { return itemUpdates == itemsBefore + 1; }));
    // No second layout signal, because the entries stayed the same.
    EXPECT_EQ(layoutUpdates, layoutsBefore + 1);
    EXPECT_EQ(itemWith(layout(), topUpId)->label, "Stop top-up");

    // The agent going away leaves a menu that says so.
    system.stopMocks();
    ASSERT_TRUE(pumpUntil([&] { return !agent->view().reachable; }));
    items = layout();
    EXPECT_EQ(items[1].label, "The Orvano agent is not running: sudo systemctl start orvano-agent");
    // With the agent gone, the presets are disabled, not removed.
    EXPECT_FALSE(itemWith(items, 1060)->enabled);
}

TEST_F(TrayMenuBusTest, ClicksCallTheAgent) {
    // Start-up signals are counted before the baseline is taken.
    pumpUntil([] { return false; }, 0.2);
    const int itemsBefore = itemUpdates;
    ASSERT_TRUE(click(1060));
    ASSERT_TRUE(pumpUntil([&] { return agent->view().limit == 60; }));
    // 60 is a preset, so choosing it changes toggle states only: one items signal.
    ASSERT_TRUE(pumpUntil([&] { return itemUpdates == itemsBefore + 1; }));
    EXPECT_EQ(itemWith(layout(), 1060)->toggle, 1);

    // Top-up, then the same entry stops it.
    ASSERT_TRUE(click(topUpId));
    ASSERT_TRUE(pumpUntil([&] { return agent->view().session == "topUp"; }));
    ASSERT_TRUE(click(topUpId));
    ASSERT_TRUE(pumpUntil([&] { return agent->view().session.empty(); }));
    ASSERT_TRUE(click(calibrateId));
    ASSERT_TRUE(pumpUntil([&] { return agent->view().session == "calibration"; }));
    EXPECT_EQ(itemWith(layout(), calibrateId)->label, "Stop calibration");

    // The preset already in force asks nothing: with every change refused,
    // only the second click shows a refusal.
    agentRefuses("org.orvano.Error.Failed", "No.");
    // 1060 is already in force, so no call is made and nothing is refused.
    ASSERT_TRUE(click(1060));
    // Calibration is running, so this click asks to stop it. That is a change, and it is refused.
    ASSERT_TRUE(click(calibrateId));
    // One notification, from the calibrate click.
    ASSERT_TRUE(pumpUntil([&] { return notifier->taken() == 1; }));
    settle();
    EXPECT_EQ(notifier->taken(), 1);
}

TEST_F(TrayMenuBusTest, ARefusalIsShownAsANotification) {
    agentRefuses("org.orvano.Error.ManagedByPolicy",
                 "The administrator keeps the limit at 90 % or less.");
    ASSERT_TRUE(click(1100));
    ASSERT_TRUE(pumpUntil([&] { return notifier->taken() == 1; }));
    // Notify's string arguments: app name, icon, summary, body.
    std::vector<std::string> texts;
    // GetCalls returns a(tsav): time, method and arguments. Only the first recorded call is read,
    // the one Notify so far. Only its string arguments are kept, so the ids, actions, hints and
    // timeout are skipped.
    ASSERT_TRUE(session.call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                             "org.freedesktop.DBus.Mock", "GetCalls", nullptr,
                             [&](sd_bus_message* m) {
                                 if (sd_bus_message_enter_container(m, 'a', "(tsav)") <= 0 ||
                                     sd_bus_message_enter_container(m, 'r', "tsav") <= 0 ||
                                     sd_bus_message_skip(m, "ts") < 0 ||
                                     sd_bus_message_enter_container(m, 'a', "v") <= 0) {
                                     return false;
                                 }
                                 const char* contents = nullptr;
                                 char type = 0;
                                 while (sd_bus_message_peek_type(m, &type, &contents) > 0) {
                                     const char* text = nullptr;
                                     if (std::string_view(contents) == "s" &&
                                         sd_bus_message_read(m, "v", "s", &text) > 0) {
                                         texts.emplace_back(text);
                                     } else {
                                         sd_bus_message_skip(m, "v");
                                     }
                                 }
                                 return true;
                             }));
    EXPECT_EQ(texts,
              (std::vector<std::string>{"Orvano", "org.orvano.Orvano", "Orvano",
                                        "The administrator keeps the limit at 90 % or less."}));
    // The refused limit leaves both the agent and the toggle at 80.
    EXPECT_EQ(agent->view().limit, 80);
    EXPECT_EQ(itemWith(layout(), 1080)->toggle, 1);
}

TEST_F(TrayMenuBusTest, WhatACallerSendsIsBounded) {
    // names(n) builds a GetLayout request listing n property names.
    auto names = [](int count) {
        return [count](sd_bus_message* m) {
            bool ok = sd_bus_message_append(m, "ii", 0, -1) >= 0 &&
                      sd_bus_message_open_container(m, 'a', "s") >= 0;
            for (int i = 0; i < count; ++i) {
                ok = ok && sd_bus_message_append(m, "s", "label") >= 0;
            }
            return ok && sd_bus_message_close_container(m) >= 0;
        };
    };
    // ids(n) asks GetGroupProperties about n ids. The array length is given in bytes, 4 per int32.
    auto ids = [](int count) {
        return [count](sd_bus_message* m) {
            std::vector<std::int32_t> list(count, 1080);
            return sd_bus_message_append_array(m, 'i', list.data(), list.size() * 4) >= 0 &&
                   sd_bus_message_append(m, "as", 0) >= 0;
        };
    };
    // clicks(n, id) builds an EventGroup of n clicks on one entry.
    auto clicks = [](int count, std::int32_t id) {
        return [count, id](sd_bus_message* m) {
            bool ok = sd_bus_message_open_container(m, 'a', "(isvu)") >= 0;
            for (int i = 0; i < count; ++i) {
                ok = ok && sd_bus_message_append(m, "(isvu)", id, "clicked", "i", 0, 0U) >= 0;
            }
            return ok && sd_bus_message_close_container(m) >= 0;
        };
    };
    auto event = [](std::int32_t id, const char* kind) {
        return [id, kind](sd_bus_message* m) {
            return sd_bus_message_append(m, "isvu", id, kind, "i", 0, 0U) >= 0;
        };
    };
    struct Case {
        const char* name;
        const char* method;
        std::function<bool(sd_bus_message*)> append;
        bool answered;
    };
    // `answered` is false where the call comes back as an error. The limits are 32 property names,
    // 64 ids and 64 grouped events. Unknown ids are rejected. Clicks on the status line or a
    // separator, and events other than clicks, are answered but do nothing.
    const Case cases[] = {
        {"a click on no entry", "Event", event(999, "clicked"), false},
        {"a click on the status line", "Event", event(statusId, "clicked"), true},
        {"a click on a separator", "Event", event(firstSeparatorId, "clicked"), true},
        {"an event that is not a click", "Event", event(1060, "hovered"), true},
        {"a layout under no entry", "GetLayout",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "iias", 999, -1, 0) >= 0; },
         false},
        {"32 property names", "GetLayout", names(32), true},
        {"33 property names", "GetLayout", names(33), false},
        {"64 ids", "GetGroupProperties", ids(64), true},
        {"65 ids", "GetGroupProperties", ids(65), false},
        {"65 clicks at once", "EventGroup", clicks(65, 1060), false},
        {"clicks on no entry", "EventGroup", clicks(3, 999), false},
        {"a property of no entry", "GetProperty",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "is", 999, "label") >= 0; },
         false},
    };
    // Every change refused: each call that reaches the agent comes back as
    // one notification.
    agentRefuses("org.orvano.Error.Failed", "No.");
    for (const auto& c : cases) {
        EXPECT_EQ(menuCall(c.method, c.append), c.answered) << c.name;
    }
    // A burst of clicks reaches the agent as at most AgentBus::maxPending
    // calls at once, and none of the calls above did.
    EXPECT_TRUE(menuCall("EventGroup", clicks(64, 1060)));
    ASSERT_TRUE(pumpUntil([&] { return notifier->taken() == int(AgentBus::maxPending); }));
    settle();
    EXPECT_EQ(notifier->taken(), int(AgentBus::maxPending));
    // Refused limits add no entry.
    EXPECT_EQ(layout().size(), 11u);
}

// The agent state is read on `systemBus`, so the forgeries are sent to its unique name.
TEST_F(TrayMenuBusTest, OnlyTheAgentSpeaksForTheAgent) {
    std::atomic<bool> done = false;
    const char* ours = nullptr;
    ASSERT_GE(sd_bus_get_unique_name(systemBus, &ours), 0);
    const std::string target = ours;
    // A peer on the system bus claims the agent's limit is 30 and forges the bus driver saying the
    // agent's name lost its owner. It sends that once to us alone and once to everyone.
    std::thread peer([&] {
        sd_bus* b = nullptr;
        sd_bus_open_system(&b);
        // Its own "agent" properties, to everyone.
        sd_bus_emit_signal(b, AgentBus::objectPath, "org.freedesktop.DBus.Properties",
                           "PropertiesChanged", "sa{sv}as", AgentBus::interface, 1, "Limit", "x",
                           std::int64_t{30}, 0);
        // "The agent has gone", to us alone and to everyone.
        for (const char* destination : {target.c_str(), static_cast<const char*>(nullptr)}) {
            sd_bus_message* m = nullptr;
            sd_bus_message_new_signal(b, &m, "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "NameOwnerChanged");
            if (destination) {
                sd_bus_message_set_destination(m, destination);
            }
            sd_bus_message_append(m, "sss", AgentBus::busName, ":1.1", "");
            sd_bus_send(b, m, nullptr);
            sd_bus_message_unref(m);
        }
        // Anything we answer comes after those, which are from the same sender.
        sd_bus_error error = SD_BUS_ERROR_NULL;
        // Calling a path that does not exist still gets an error reply. Because messages from one
        // sender stay in order, the reply comes after the forged signals were handled.
        sd_bus_call_method(b, target.c_str(), "/nothing", "org.example.Nothing", "Ping", &error,
                           nullptr, "");
        sd_bus_error_free(&error);
        sd_bus_flush_close_unref(b);
        done = true;
    });
    pumpUntil([&] { return done.load(); });
    peer.join();
    // Neither forgery took effect: the agent is still reachable at 80.
    EXPECT_TRUE(agent->view().reachable);
    EXPECT_EQ(agent->view().limit, 80);
}

TEST_F(TrayMenuBusTest, ActivatingTheIconOpensTheRunningWindow) {
    ASSERT_TRUE(
        session.startMock(WindowLauncher::applicationId,
                          {"--template", ORVANO_TEST_DATA "/dbusmock/orvano_application.py"}));
    // The second argument is what the item runs on Activate; here it opens the window through the
    // launcher.
    TrayItem tray(bus, [this] { launcher->open(); });
    // The item asks for its name without waiting: a host calls once it has it.
    ASSERT_TRUE(pumpUntil([&] { return session.hasOwner(tray.serviceName()); }));
    auto activations = [&] {
        return session.mockCalls(WindowLauncher::applicationId, WindowLauncher::applicationPath)
            .size();
    };
    ASSERT_TRUE(onHost([&] {
        return session.call(
            tray.serviceName(), TrayItem::objectPath, "org.kde.StatusNotifierItem", "Activate",
            [](sd_bus_message* m) { return sd_bus_message_append(m, "ii", 0, 0) >= 0; }, nullptr);
    }));
    // The mock application records the activation call the launcher made.
    ASSERT_TRUE(pumpUntil([&] { return activations() == 1; }));
    // A new open is accepted only after the previous one has finished.
    ASSERT_TRUE(pumpUntil([&] { return !launcher->opening(); }));
    ASSERT_TRUE(click(openId));
    ASSERT_TRUE(pumpUntil([&] { return activations() == 2; }));
    EXPECT_EQ(launcher->lastStarted(), -1);  // nothing started: one was running

    // The item points hosts at the menu.
    std::string menuPath;
    ASSERT_TRUE(onHost([&] {
        return session.call(
            tray.serviceName(), TrayItem::objectPath, "org.freedesktop.DBus.Properties", "Get",
            [](sd_bus_message* m) {
                return sd_bus_message_append(m, "ss", "org.kde.StatusNotifierItem", "Menu") >= 0;
            },
            [&](sd_bus_message* m) {
                const char* path = nullptr;
                bool ok = sd_bus_message_read(m, "v", "o", &path) >= 0;
                menuPath = path ? path : "";
                return ok;
            });
    }));
    // The Menu property gives hosts the object path the menu is served on.
    EXPECT_EQ(menuPath, DbusMenu::objectPath);
}

// No application mock runs here, so each open that starts the program runs the script.
TEST_F(TrayMenuBusTest, WithoutARunningWindowTheProgramStartsOncePerGap) {
    char folder[] = "/tmp/orvano-launch-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    const std::string script = std::string(folder) + "/orvano";
    const std::string mark = std::string(folder) + "/started";
    {
        std::ofstream out(script);
        // Each run of the script appends its PID to the mark file, so the line count is the number
        // of starts.
        out << "#!/bin/sh\necho \"$$\" >> '" << mark << "'\n";
    }
    ASSERT_EQ(chmod(script.c_str(), 0755), 0);
    WindowLauncher starter(bus, script, [this] { return clock; });
    auto starts = [&] {
        std::ifstream in(mark);
        int lines = 0;
        for (std::string line; std::getline(in, line);) {
            ++lines;
        }
        return lines;
    };
    // Waits on the last child so it does not stay a zombie. lastStarted() is positive only after a
    // start.
    auto reap = [&] {
        if (starter.lastStarted() > 0) {
            waitpid(starter.lastStarted(), nullptr, 0);
        }
    };
    // Opens at 100, 101 and 104.9 all lead to the one start made at 100. open() still returns
    // true, but the gap is measured from that start, not from the last open.
    for (double later : {0.0, 1.0, 4.9}) {
        clock = 100 + later;
        ASSERT_TRUE(starter.open()) << later;
        // A second open while the first is still in progress is refused.
        EXPECT_FALSE(starter.open()) << later;  // one on its way
        ASSERT_TRUE(pumpUntil([&] { return !starter.opening(); }));
        reap();
        EXPECT_EQ(starts(), 1) << later;
    }
    // 5.1 s after the start at 100, the gap has passed, so the program starts a second time.
    clock = 105.1;
    ASSERT_TRUE(starter.open());
    ASSERT_TRUE(pumpUntil([&] { return !starter.opening(); }));
    reap();
    EXPECT_EQ(starts(), 2);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvano
