// The agent's D-Bus API on a private system bus that runs with the package's
// own bus policy (packaging/dbus/org.orvano.Agent1.conf), python3-dbusmock's
// polkitd standing in for polkit, and the agent in-process on its real loop
// with a fake helper. The test program runs as one user, so polkit is asked
// for every caller unless a test trusts that user as the agent trusts root.

#include "OrvanoAgent/AgentApi.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

#include "OrvanoCore/Policy.hpp"
#include "OrvanoLinux/LinuxEnv.hpp"
#include "Support/LoopThread.hpp"
#include "Support/PrivateBus.hpp"

namespace orvano {
namespace {

namespace fs = std::filesystem;
using testing::BusKind;
using testing::eventually;
using testing::PrivateBus;

// Bus names and object paths the calls below address: the polkit authority served by the mock, and
// the agent.
constexpr const char* polkitName = "org.freedesktop.PolicyKit1";
constexpr const char* polkitPath = "/org/freedesktop/PolicyKit1/Authority";
constexpr const char* agentName = "org.orvano.Agent1";
constexpr const char* agentPath = "/org/orvano/Agent1";

// One caller: its own connection to the bus.
class Caller {
  public:
    using Append = std::function<int(sd_bus_message*)>;
    using Read = std::function<int(sd_bus_message*)>;

    // Each Caller opens its own connection, so it has its own unique name and counts as a separate
    // sender to the agent; the open's return value is not checked.
    Caller() { sd_bus_open_system(&bus_); }
    ~Caller() {
        // The match slot is dropped before the connection, and the connection is flushed so queued
        // messages leave before it closes.
        sd_bus_slot_unref(match_);
        sd_bus_flush_close_unref(bus_);
    }
    Caller(const Caller&) = delete;
    Caller& operator=(const Caller&) = delete;

    // The error's name, or "" when the call succeeded; its sentence into
    // `message`.
    std::string call(const char* method, const Append& append = nullptr, const Read& read = nullptr,
                     std::string* message = nullptr) {
        // Makes a blocking call with a 10 s timeout (sd-bus counts microseconds) and returns the
        // D-Bus error name, or "" on success. Failures the bus did not name get a parenthesised
        // sentinel, which never equals a real error name, so a test expecting one fails. `read`
        // runs only on a successful reply, and `message` is filled only when the call failed.
        sd_bus_message* request = nullptr;
        sd_bus_message* reply = nullptr;
        sd_bus_error error = SD_BUS_ERROR_NULL;
        std::string name;
        int r =
            sd_bus_message_new_method_call(bus_, &request, agentName, agentPath, agentName, method);
        if (r >= 0 && append) {
            r = append(request);
        }
        if (r < 0) {
            name = "(could not build the call)";
        } else if (sd_bus_call(bus_, request, 10'000'000, &error, &reply) < 0) {
            name = error.name ? error.name : "(no error name)";
            if (message) {
                *message = error.message ? error.message : "";
            }
        } else if (read && read(reply) < 0) {
            name = "(could not read the reply)";
        }
        sd_bus_error_free(&error);
        sd_bus_message_unref(reply);
        sd_bus_message_unref(request);
        return name;
    }

    // A call whose answer is collected by pump(); its slot in answers().
    void callLater(const char* method, const Append& append = nullptr) {
        // Unlike call, this sends the request without waiting. Its answer lands in slot
        // answers_.size() - 1 once pump processes it. The slots in answers_ and texts_ are added
        // before the send so the callback's index is valid. Build errors are not checked here.
        sd_bus_message* request = nullptr;
        sd_bus_message_new_method_call(bus_, &request, agentName, agentPath, agentName, method);
        if (append) {
            append(request);
        }
        answers_.emplace_back();
        texts_.emplace_back();
        // Owned here, not by the call: a call left unanswered (a hung polkit)
        // never frees what it was given.
        waiting_.emplace_back(this, answers_.size() - 1);
        // No slot is kept, so the pending call belongs to the connection, with a 30 s timeout. The
        // flush sends it now, since pump may not run until much later.
        sd_bus_call_async(bus_, nullptr, request, onAnswer, &waiting_.back(), 30'000'000);
        sd_bus_message_unref(request);
        sd_bus_flush(bus_);
    }

    // Processes the connection until `done` holds or `seconds` pass.
    bool pump(const std::function<bool()>& done, double seconds = 10.0) {
        // done is checked before every round, so pump returns true at once if the condition
        // already holds. When sd_bus_process has nothing to do, it waits at most 50 ms, so the
        // deadline is rechecked at least that often.
        auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(int(seconds * 1000));
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) {
                return false;
            }
            if (sd_bus_process(bus_, nullptr) == 0) {
                sd_bus_wait(bus_, 50'000);
            }
        }
        return true;
    }

    // Each later call's error name ("" for success); absent until answered.
    const std::vector<std::optional<std::string>>& answers() const { return answers_; }
    // Each later call's error sentence, or its answer's first text.
    const std::vector<std::string>& texts() const { return texts_; }
    // How many later calls were answered with the error `name`.
    std::size_t answered(const std::string& name) const {
        // Unanswered slots are empty optionals and never match a name.
        return static_cast<std::size_t>(std::count(answers_.begin(), answers_.end(), name));
    }

    // The sender name the agent sees, used as the key in the fixture's users map.
    std::string uniqueName() {
        const char* name = nullptr;
        sd_bus_get_unique_name(bus_, &name);
        return name ? name : "";
    }

    // Collects the names of properties announced as changed.
    void followProperties() {
        // The match is added with a blocking call. Changed property names are then gathered only
        // while call or pump processes this connection.
        sd_bus_match_signal(bus_, &match_, agentName, agentPath, "org.freedesktop.DBus.Properties",
                            "PropertiesChanged", onChanged, this);
        sd_bus_flush(bus_);
    }
    const std::set<std::string>& changed() const { return changed_; }

    // Reads Limit as an int64. The value -2 is left when the read fails, unlike any limit and
    // unlike lastAppliedLimit's -1.
    std::int64_t limitProperty() {
        std::int64_t limit = -2;
        sd_bus_get_property_trivial(bus_, agentName, agentPath, agentName, "Limit", nullptr, 'x',
                                    &limit);
        return limit;
    }

    sd_bus* bus() { return bus_; }

  private:
    // userdata is the pair in waiting_: the Caller and the slot. The slot gets "" for success or
    // the error's name. The text is the error's message, or, on success, the reply's first
    // argument when it is a string, such as AddSchedule's new id. Any other reply leaves "".
    static int onAnswer(sd_bus_message* reply, void* userdata, sd_bus_error*) {
        const auto* where = static_cast<std::pair<Caller*, std::size_t>*>(userdata);
        const sd_bus_error* error = sd_bus_message_get_error(reply);
        where->first->answers_[where->second] = error ? error->name : "";
        // The error's sentence, or the answer's first text.
        const char* text = error ? error->message : nullptr;
        // peek_type returns more than 0 only when another field remains, so an empty reply is not
        // read.
        if (!error && sd_bus_message_peek_type(reply, nullptr, nullptr) > 0) {
            char type = 0;
            sd_bus_message_peek_type(reply, &type, nullptr);
            if (type == 's') {
                sd_bus_message_read(reply, "s", &text);
            }
        }
        where->first->texts_[where->second] = text ? text : "";
        return 0;
    }

    // Reads the interface name, then walks the changed a{sv}, keeping each key and skipping its
    // value. The array of invalidated names that follows is not read.
    static int onChanged(sd_bus_message* signal, void* userdata, sd_bus_error*) {
        auto* self = static_cast<Caller*>(userdata);
        const char* interface = nullptr;
        sd_bus_message_read(signal, "s", &interface);
        sd_bus_message_enter_container(signal, 'a', "{sv}");
        while (sd_bus_message_enter_container(signal, 'e', "sv") > 0) {
            const char* name = nullptr;
            sd_bus_message_read(signal, "s", &name);
            self->changed_.insert(name);
            sd_bus_message_skip(signal, "v");
            sd_bus_message_exit_container(signal);
        }
        return 0;
    }

    sd_bus* bus_ = nullptr;
    sd_bus_slot* match_ = nullptr;
    // answers_, texts_ and waiting_ grow together in callLater, so one index names the same call
    // in each.
    std::vector<std::optional<std::string>> answers_;
    std::vector<std::string> texts_;
    std::deque<std::pair<Caller*, std::size_t>> waiting_;  // stable addresses
    std::set<std::string> changed_;
};

// Appends an a{sv} whose entries `entries` appends.
Caller::Append dictionary(std::function<int(sd_bus_message*)> entries) {
    // Opens the a{sv}, lets `entries` add {sv} items, and closes it only if everything succeeded.
    // A negative sd-bus result passes straight through, so call reports a build failure.
    return [entries](sd_bus_message* m) {
        int r = sd_bus_message_open_container(m, 'a', "{sv}");
        if (r >= 0) {
            r = entries(m);
        }
        return r < 0 ? r : sd_bus_message_close_container(m);
    };
}

// One entry: for example, limitOf(70) appends {"limit": <int64 70>}.
Caller::Append limitOf(std::int64_t limit) {
    return dictionary([limit](sd_bus_message* m) {
        return sd_bus_message_append(m, "{sv}", "limit", "x", limit);
    });
}

class AgentApiTest : public ::testing::Test {
  protected:
    // Each test gets a fresh temporary folder with its own state, run and socket paths. It also
    // gets a private system bus loaded with the package's bus policy, and the polkitd mock. The
    // agent is not started here: each test calls startAgent, after setting trusted if it needs to.
    void SetUp() override {
        if (!PrivateBus::available()) {
            GTEST_SKIP() << "dbus-daemon or python3-dbusmock missing";
        }
        std::string pattern = (fs::temp_directory_path() / "orvano-api-XXXXXX").string();
        // mkdtemp fills the Xs in place in the string's buffer, so pattern then holds the folder's
        // path.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root = pattern;
        options.stateFolder = root + "/state";
        options.runFolder = root + "/run";
        options.socketPath = root + "/helper.sock";
        // The policy is loaded from the source tree, two levels above the test data folder.
        ASSERT_TRUE(bus.startWithAgentPolicy(std::string(ORVANO_TEST_DATA) + "/../.."));
        ASSERT_TRUE(bus.startMock(polkitName, {"--template", "polkitd"}));
    }

    // The API is destroyed before the agent it was built over and registered with. Both go on the
    // loop thread, before the loop stops, so nothing on the loop runs against them while they are
    // destroyed. The temporary folder is removed last, ignoring errors.
    void TearDown() override {
        if (api || agent) {
            loop.loop().runSync([&] {
                api.reset();
                agent.reset();
            });
        }
        loop.stop();
        std::error_code ignored;
        if (!root.empty()) {
            fs::remove_all(root, ignored);
        }
    }

    // The agent and its API on the loop thread; the name taken.
    void startAgent(AgentApiOptions apiOptions = {}) {
        // trusted is read here, so a test must set it before calling startAgent.
        apiOptions.trustedUser = trusted;
        // A caller a test gave a user counts as that user.
        apiOptions.callerUser = [this](const std::string& sender, uid_t reported) {
            std::lock_guard lock(mutex);
            auto found = users.find(sender);
            return found == users.end() ? reported : found->second;
        };
        // These folders are never created, so the agent finds no power supply or LED on the test
        // machine.
        apiOptions.powerSupplyRoot = root + "/no-power-supply";
        apiOptions.ledRoot = root + "/no-leds";
        agent = std::make_unique<Agent>(
            Agent::Services{
                .env = env,
                .loop = loop.loop(),
                .exchanger = [this](const Request& request) -> ExchangeResult {
                    std::lock_guard lock(mutex);
                    requests.push_back(request);
                    if (request.is<Request::SelfTest>()) {
                        return Exchange{Response::selfTest(SelfTestResult{true, false, false, {}}),
                                        ""};
                    }
                    HelperStatus status;
                    status.controlAvailable = true;
                    status.status = ChargeStatus::holding;
                    return Exchange{Response::status(status), ""};
                },
                .powerSource = nullptr,
            },
            options);
        api = std::make_unique<AgentApi>(*agent, env, loop.loop(), apiOptions);
        // Registered as an observer so that the API hears the agent's changes, including edits of
        // the rules file, and announces them.
        agent->addObserver(api.get());
        std::ostringstream errors;
        Status served;
        bool started = false;
        // Both start on the loop thread; runSync returns only after they ran, so the results are
        // read safely. The wait for the bus name ensures a caller's first call reaches the agent.
        loop.loop().runSync([&] {
            started = agent->start(errors);
            served = api->start();
        });
        ASSERT_TRUE(started) << errors.str();
        ASSERT_TRUE(served) << served.error().description;
        ASSERT_TRUE(eventually([&] { return bus.hasOwner(agentName); }));
    }

    // SetAllowed replaces the mock's set of allowed actions, so allow({}) refuses every question
    // that follows. r carries the first failure, so no later append runs after one.
    void allow(std::vector<std::string> actions) {
        ASSERT_TRUE(bus.call(
            polkitName, polkitPath, "org.freedesktop.DBus.Mock", "SetAllowed",
            [&](sd_bus_message* m) {
                int r = sd_bus_message_open_container(m, 'a', "s");
                for (const auto& action : actions) {
                    r = r < 0 ? r : sd_bus_message_append(m, "s", action.c_str());
                }
                return (r < 0 ? r : sd_bus_message_close_container(m)) >= 0;
            },
            nullptr));
    }

    // Calls a mock method whose argument is a list of actions; ReleaseHangingCalls takes none, so
    // nothing is appended for it.
    void mock(const char* method, const std::vector<std::string>& actions) {
        ASSERT_TRUE(bus.call(
            polkitName, polkitPath, "org.freedesktop.DBus.Mock", method,
            [&](sd_bus_message* m) {
                if (std::string(method) == "ReleaseHangingCalls") {
                    return true;
                }
                int r = sd_bus_message_open_container(m, 'a', "s");
                for (const auto& action : actions) {
                    r = r < 0 ? r : sd_bus_message_append(m, "s", action.c_str());
                }
                return (r < 0 ? r : sd_bus_message_close_container(m)) >= 0;
            },
            nullptr));
    }

    // Counts the calls the mock recorded under `name`, whatever their arguments.
    std::size_t polkitCalls(const std::string& name) {
        std::size_t count = 0;
        for (const auto& [method, first] : bus.mockCalls(polkitName, polkitPath)) {
            count += method == name;
        }
        return count;
    }
    std::size_t polkitQuestions() { return polkitCalls("CheckAuthorization"); }

    // The stand-in polkit takes questions back (the template has no such
    // method), so that a test sees them taken back.
    void polkitTakesQuestionsBack() {
        // AddMethod's arguments are the interface, the name, the input signature "s", the output
        // signature "" and empty code, so the added method takes the question's id and only
        // records the call.
        ASSERT_TRUE(bus.call(
            polkitName, polkitPath, "org.freedesktop.DBus.Mock", "AddMethod",
            [](sd_bus_message* m) {
                return sd_bus_message_append(m, "sssss", "org.freedesktop.PolicyKit1.Authority",
                                             "CancelCheckAuthorization", "s", "", "") >= 0;
            },
            nullptr));
    }

    // The caller counts as `user` from now on.
    void countAs(Caller& caller, uid_t user) {
        // Keyed by the caller's unique name; the agent's callerUser reads this map for each call.
        std::lock_guard lock(mutex);
        users[caller.uniqueName()] = user;
    }

    // Reads settings.json straight from the state folder. A missing file and an undecodable one
    // both give nullopt, which the tests take as nothing stored.
    std::optional<ChargeSettings> stored() {
        auto text = env.readFile(options.stateFolder + "/settings.json");
        if (!text) {
            return std::nullopt;
        }
        auto settings = decodeJsonText<ChargeSettings>(*text);
        return settings ? std::optional(*settings) : std::nullopt;
    }

    // Walks the newest Apply first, so the latest one wins; returns -1 when the agent never sent
    // an Apply.
    std::int64_t lastAppliedLimit() {
        std::lock_guard lock(mutex);
        for (auto it = requests.rbegin(); it != requests.rend(); ++it) {
            if (const auto* apply = std::get_if<Request::Apply>(&it->kind)) {
                return apply->settings.limit;
            }
        }
        return -1;
    }

    PrivateBus bus{BusKind::system};
    std::string root;
    AgentOptions options;
    LinuxEnv env;
    LoopThread loop;
    std::unique_ptr<Agent> agent;
    std::unique_ptr<AgentApi> api;
    std::optional<uid_t> trusted;  // nobody: polkit is asked for every caller
    std::mutex mutex;
    std::vector<Request> requests;
    std::map<std::string, uid_t> users;  // by unique name
};

// One allowed Set must reach every place: the stored file, an Apply to the helper, and the
// property with its PropertiesChanged signal, with polkit asked exactly once.
TEST_F(AgentApiTest, AllowedCallerStoresSignalsAndApplies) {
    startAgent();
    allow({"org.orvano.change-settings"});
    Caller caller;
    caller.followProperties();
    EXPECT_EQ(caller.limitProperty(), 80);  // nothing stored: the defaults

    EXPECT_EQ(caller.call("Set", limitOf(70)), "");
    EXPECT_EQ(stored().value_or(ChargeSettings{}).limit, 70);
    EXPECT_EQ(lastAppliedLimit(), 70);
    EXPECT_TRUE(caller.pump([&] { return caller.changed().contains("Limit"); }))
        << "no PropertiesChanged for Limit";
    EXPECT_EQ(caller.limitProperty(), 70);
    // One question for the one Set; reading the property and pumping signals ask nothing.
    EXPECT_EQ(polkitQuestions(), 1u);

    // A mode is a change of the limit; travel charges to full.
    EXPECT_EQ(
        caller.call("SetMode",
                    [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "travel"); }),
        "");
    // SetMode is checked through the stored file as well as the property, as a Set would be.
    EXPECT_EQ(caller.limitProperty(), 100);
    EXPECT_EQ(stored().value_or(ChargeSettings{}).limit, 100);
}

TEST_F(AgentApiTest, AdaptiveChargingTurnedOnShowsItsStateAndTime) {
    startAgent();
    allow({"org.orvano.change-settings"});
    Caller caller;
    caller.followProperties();
    // sd_bus_get_property_string allocates the string, which is copied and then freed; a failed
    // read shows as "(unreadable)".
    auto text = [&](const char* name) {
        char* value = nullptr;
        sd_bus_get_property_string(caller.bus(), agentName, agentPath, agentName, name, nullptr,
                                   &value);
        std::string copy = value ? value : "(unreadable)";
        free(value);
        return copy;
    };
    // value enters as a default and is returned unchanged if the read fails, so each check passes
    // a default unlike the expected value. trivial("Adaptive", 'b', 1) returns 1 on failure, so
    // getting 0 proves a real read of false.
    auto trivial = [&](const char* name, char type, auto value) {
        sd_bus_get_property_trivial(caller.bus(), agentName, agentPath, agentName, name, nullptr,
                                    type, &value);
        return value;
    };
    EXPECT_EQ(trivial("Adaptive", 'b', 1), 0);
    EXPECT_EQ(text("AdaptiveState"), "off");
    EXPECT_EQ(text("AdaptiveSummary"), "");

    EXPECT_EQ(caller.call("Set", dictionary([](sd_bus_message* m) {
                              return sd_bus_message_append(m, "{sv}", "adaptive", "b", 1);
                          })),
              "");
    // settings.json keeps it beside the helper's settings.
    auto file = env.readFile(options.stateFolder + "/settings.json");
    ASSERT_TRUE(file);
    // Decoded as StoredSettings here, since adaptive is kept in its values.
    auto settings = decodeJsonText<StoredSettings>(*file);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(settings->values.adaptive);
    // No record yet: learning, with nothing planned.
    EXPECT_TRUE(caller.pump([&] { return text("AdaptiveState") == "learning"; }))
        << text("AdaptiveState");
    EXPECT_EQ(trivial("Adaptive", 'b', 0), 1);
    // A default of 1 against the expected 0: nothing is planned yet.
    EXPECT_EQ(trivial("AdaptiveFullBy", 't', std::uint64_t{1}), 0u);
    EXPECT_EQ(text("AdaptiveSummary"), "Learning your routine: 0 of 3 mornings so far");
    // "Not today" with nothing to skip answers and changes nothing.
    EXPECT_EQ(caller.call("SkipAdaptiveCharge"), "");
    EXPECT_EQ(text("AdaptiveState"), "learning");
}

// Only the self-test action is allowed, so the settings action is refused. The error's sentence
// names the action, StartTopUp is refused too, and nothing is stored. The property stays at the
// default 80, and the only Apply the helper saw carries 80.
TEST_F(AgentApiTest, RefusedCallerStoresNothing) {
    startAgent();
    allow({"org.orvano.self-test"});  // not the settings
    Caller caller;
    std::string message;
    EXPECT_EQ(caller.call("Set", limitOf(70), nullptr, &message), "org.orvano.Error.NotAuthorized");
    EXPECT_NE(message.find("org.orvano.change-settings"), std::string::npos) << message;
    EXPECT_EQ(caller.call("StartTopUp"), "org.orvano.Error.NotAuthorized");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(caller.limitProperty(), 80);
    EXPECT_EQ(lastAppliedLimit(), 80);
}

// The test's own uid is made trusted, standing where root would, and no action is allowed, so any
// polkit question would be refused. The change succeeding with no question asked shows the trusted
// path skips polkit.
TEST_F(AgentApiTest, RootIsNotAskedAbout) {
    trusted = getuid();
    startAgent();  // polkit refuses everything
    Caller caller;
    EXPECT_EQ(caller.call("Set", limitOf(65)), "");
    EXPECT_EQ(stored().value_or(ChargeSettings{}).limit, 65);
    EXPECT_EQ(polkitQuestions(), 0u);
}

// Each malformed change must be refused with its own error name and a sentence, must store
// nothing, and must never reach polkit, even though the action is allowed.
TEST_F(AgentApiTest, RefusedChangesStoreNothing) {
    startAgent();
    allow({"org.orvano.change-settings"});
    struct Case {
        const char* name;
        const char* method;
        Caller::Append append;
        const char* error;
    };
    const Case cases[] = {
        {"limit out of range", "Set", limitOf(101), "org.orvano.Error.InvalidSetting"},
        {"unknown key", "Set", dictionary([](sd_bus_message* m) {
             return sd_bus_message_append(m, "{sv}{sv}", "limit", "x", std::int64_t{70}, "colour",
                                          "s", "red");
         }),
         "org.orvano.Error.UnknownSetting"},
        {"wrong type", "Set", dictionary([](sd_bus_message* m) {
             return sd_bus_message_append(m, "{sv}{sv}", "limit", "x", std::int64_t{70},
                                          "discharge", "s", "yes");
         }),
         "org.orvano.Error.InvalidSetting"},
        {"oversized dictionary", "Set", dictionary([](sd_bus_message* m) {
             // 1000 repeats of the same key make the dictionary too large to accept.
             int r = 0;
             for (int index = 0; index < 1000 && r >= 0; ++index) {
                 r = sd_bus_message_append(m, "{sv}", "limit", "x", std::int64_t{70});
             }
             return r;
         }),
         "org.orvano.Error.InvalidSetting"},
        {"unknown mode", "SetMode",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "sleep"); },
         "org.orvano.Error.InvalidSetting"},
        {"wrong arguments", "Set",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "limit"); },
         "org.freedesktop.DBus.Error.InvalidArgs"},
        // Larger than any valid call: refused unread.
        {"a rule's id of 1 MiB", "AddSchedule", dictionary([](sd_bus_message* m) {
             // A 1 MiB byte array as the id's value.
             static const std::vector<std::uint8_t> bytes(1 << 20, 'a');
             int r = sd_bus_message_append(m, "{sv}{sv}", "hour", "x", std::int64_t{3}, "minute",
                                           "x", std::int64_t{0});
             r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
             r = r < 0 ? r : sd_bus_message_append(m, "s", "id");
             r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "ay");
             r = r < 0 ? r : sd_bus_message_append_array(m, 'y', bytes.data(), bytes.size());
             r = r < 0 ? r : sd_bus_message_close_container(m);
             return r < 0 ? r : sd_bus_message_close_container(m);
         }),
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a mode of 1 MiB", "SetMode",
         [](sd_bus_message* m) {
             // A mode string of 1 MiB.
             static const std::string mode(1 << 20, 'd');
             return sd_bus_message_append(m, "s", mode.c_str());
         },
         "org.freedesktop.DBus.Error.InvalidArgs"},
        {"a rule's id that is not one", "AddSchedule", dictionary([](sd_bus_message* m) {
             return sd_bus_message_append(m, "{sv}", "id", "s", "mine");
         }),
         "org.orvano.Error.InvalidSetting"},
    };
    Caller caller;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string message;
        // Every refusal must carry a non-empty sentence as well as the expected name.
        EXPECT_EQ(caller.call(c.method, c.append, nullptr, &message), c.error);
        EXPECT_FALSE(message.empty());
        EXPECT_EQ(stored(), std::nullopt);
    }
    EXPECT_EQ(polkitQuestions(), 0u) << "a change is checked before polkit is asked";

    // The administrator's policy locks a key.
    loop.loop().runSync([&] { api->setManaged({"limit"}); });
    // With limit locked by setManaged, a Set of it and StartTopUp both fail with ManagedByPolicy.
    // A key the policy leaves free, sailing, sent here as an int32, is still stored.
    std::string message;
    EXPECT_EQ(caller.call("Set", limitOf(70), nullptr, &message),
              "org.orvano.Error.ManagedByPolicy");
    EXPECT_NE(message.find("administrator's policy"), std::string::npos);
    EXPECT_EQ(caller.call("StartTopUp"), "org.orvano.Error.ManagedByPolicy");
    EXPECT_EQ(stored(), std::nullopt);
    EXPECT_EQ(caller.call("Set", dictionary([](sd_bus_message* m) {
                              return sd_bus_message_append(m, "{sv}", "sailing", "i", 5);
                          })),
              "");
    EXPECT_EQ(stored().value_or(ChargeSettings{}).sailing, 5);
}

// The self test's polkit question hangs. Once it has reached polkit, another caller's Set must be
// answered and stored while the first is still unanswered. Releasing polkit then lets the self
// test finish with success.
TEST_F(AgentApiTest, ASlowAuthorisationHoldsNoOtherCallerUp) {
    startAgent();
    allow({"org.orvano.change-settings", "org.orvano.self-test"});
    mock("SimulateHangActions", {"org.orvano.self-test"});
    Caller slow;
    slow.callLater("SelfTest");
    // Waiting for the question makes sure the slow call is already pending when quick calls.
    ASSERT_TRUE(eventually([&] { return polkitQuestions() == 1; }));

    Caller quick;
    EXPECT_EQ(quick.call("Set", limitOf(60)), "");
    EXPECT_EQ(stored().value_or(ChargeSettings{}).limit, 60);
    // The slow call still has no answer.
    EXPECT_FALSE(slow.answers()[0]);

    // polkit answers at last: the self test runs and answers.
    mock("ReleaseHangingCalls", {});
    ASSERT_TRUE(slow.pump([&] { return slow.answers()[0].has_value(); }));
    EXPECT_EQ(*slow.answers()[0], "");
}

// Both Sets wait on polkit at the same time and are released together. The stored file must keep
// both keys, so neither change writes over the other's.
TEST_F(AgentApiTest, TwoCallersChangingDifferentKeysAtOnceBothStick) {
    startAgent();
    allow({"org.orvano.change-settings"});
    // Both wait for polkit together, so each is authorised while the other
    // is pending.
    mock("SimulateHangActions", {"org.orvano.change-settings"});
    Caller first;
    Caller second;
    first.callLater("Set", limitOf(70));
    second.callLater("Set", dictionary([](sd_bus_message* m) {
                         return sd_bus_message_append(m, "{sv}", "sailing", "x", std::int64_t{5});
                     }));
    ASSERT_TRUE(eventually([&] { return polkitQuestions() == 2; }));
    mock("ReleaseHangingCalls", {});
    // Each caller pumps its own connection to collect its answer.
    ASSERT_TRUE(first.pump([&] { return first.answers()[0].has_value(); }));
    ASSERT_TRUE(second.pump([&] { return second.answers()[0].has_value(); }));
    EXPECT_EQ(*first.answers()[0], "");
    EXPECT_EQ(*second.answers()[0], "");
    auto settings = stored().value_or(ChargeSettings{});
    EXPECT_EQ(settings.limit, 70);
    EXPECT_EQ(settings.sailing, 5);
}

// One user holding as many questions as it may, from many connections,
// through a polkit that never answers: root's and another user's changes
// are answered at once, the flood is refused with the limits error (told
// once), and a connection that leaves takes its questions back.
TEST_F(AgentApiTest, NoUserCanFillTheAuthorisationQueueForOthers) {
    // Root is trusted, and each user may hold three questions. The quiet window is long enough
    // that none of them times out during the test.
    trusted = 0;
    AgentApiOptions bounds;
    bounds.quietPerUser = 3;
    bounds.quietSeconds = 60;  // the held questions never time out here
    startAgent(bounds);
    // Lets the mock record CancelCheckAuthorization calls, which are counted at the end.
    polkitTakesQuestionsBack();
    allow({"org.orvano.change-settings", "org.orvano.self-test"});
    // Self tests hang at polkit, so uid 1000's questions are held until its connection leaves.
    mock("SimulateHangActions", {"org.orvano.self-test"});
    constexpr const char* limits = "org.freedesktop.DBus.Error.LimitsExceeded";

    // The first of uid 1000's connections holds its three questions.
    std::vector<std::unique_ptr<Caller>> flood;
    // Four connections, all counting as uid 1000.
    for (int index = 0; index < 4; ++index) {
        flood.push_back(std::make_unique<Caller>());
        countAs(*flood.back(), 1000);
    }
    ::testing::internal::CaptureStdout();
    // Fills uid 1000's allowance of three from the first connection.
    for (int index = 0; index < 3; ++index) {
        flood[0]->callLater("SelfTest");
    }
    ASSERT_TRUE(eventually([&] { return polkitQuestions() == 3; }));
    // Its other connections count as the same user.
    for (std::size_t index = 1; index < flood.size(); ++index) {
        flood[index]->callLater("SelfTest");
        flood[index]->callLater("SelfTest");
        // Every call from the other three connections is refused with LimitsExceeded, six refusals
        // in all, each carrying a sentence about waiting for authorisation.
        ASSERT_TRUE(flood[index]->pump([&] { return flood[index]->answered(limits) == 2; }))
            << "connection " << index;
        EXPECT_NE(flood[index]->texts()[0].find("waiting for authorisation"), std::string::npos);
    }
    // The agent's log goes to stdout; the six refusals must produce exactly one line about uid
    // 1000.
    const std::string journal = ::testing::internal::GetCapturedStdout();
    std::size_t lines = 0;
    for (auto at = journal.find("User 1000 has"); at != std::string::npos;
         at = journal.find("User 1000 has", at + 1)) {
        ++lines;
    }
    EXPECT_EQ(lines, 1u) << journal;
    // The refused calls never reached polkit, so there are still three questions.
    EXPECT_EQ(polkitQuestions(), 3u);

    struct Case {
        const char* who;
        uid_t user;
        const char* method;
        Caller::Append append;
        bool asksPolkit;
    };
    // Root's calls must be answered without polkit, while uid 1001's each ask polkit once and are
    // allowed. Each must finish within 4 s even though uid 1000's questions are hanging.
    const Case cases[] = {
        {"root's change", 0, "Set", limitOf(65), false},
        {"root's session", 0, "StartTopUp", nullptr, false},
        {"root's mode", 0, "SetMode",
         [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "normal"); }, false},
        {"another user's change", 1001, "Set", limitOf(70), true},
        {"another user's session end", 1001, "CancelSession", nullptr, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.who);
        const std::size_t asked = polkitQuestions();
        Caller caller;
        countAs(caller, c.user);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(caller.call(c.method, c.append), "");
        // "At once": far below the 5 s a quiet polkit question may take.
        EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
        EXPECT_EQ(polkitQuestions(), asked + (c.asksPolkit ? 1 : 0));
    }
    // Root set 65, then root's normal mode, then uid 1001's Set of 70 came last, so 70 is stored.
    EXPECT_EQ(stored().value_or(ChargeSettings{}).limit, 70);

    // Another user's questions are admitted while uid 1000's wait.
    Caller other;
    countAs(other, 1001);
    const std::size_t withOther = polkitQuestions() + 1;
    // uid 1001's self test also hangs, but it is admitted: its question reaches polkit despite uid
    // 1000's full allowance.
    other.callLater("SelfTest");
    ASSERT_TRUE(eventually([&] { return polkitQuestions() == withOther; }));

    // The connection holding uid 1000's questions leaves: polkit is told,
    // and uid 1000 may ask again.
    flood[0].reset();
    // Closing the connection makes the agent take back each of its three questions with
    // CancelCheckAuthorization.
    ASSERT_TRUE(eventually([&] { return polkitCalls("CancelCheckAuthorization") == 3; }));
    Caller again;
    countAs(again, 1000);
    again.callLater("SelfTest");
    // uid 1000 has room again: the new question reaches polkit, and since it is a self test it
    // hangs, so no answer comes.
    ASSERT_TRUE(eventually([&] { return polkitQuestions() == withOther + 1; }));
    EXPECT_FALSE(again.answers()[0]);
}

// The answers are made before the call is let go, and the sentence or the
// value is added when polkit has answered.
TEST_F(AgentApiTest, AnswersMadeBeforeWaitingCarryTheirSentenceAndValue) {
    // An AddSchedule question hangs; the allowed set is then emptied, and a second caller's Set is
    // asked and hangs too. After release, the first call succeeds and returns the stored rule's id
    // as its text. The second is refused with a sentence naming the action, and no settings are
    // stored.
    startAgent();
    allow({"org.orvano.change-settings"});
    mock("SimulateHangActions", {"org.orvano.change-settings"});
    Caller adding;
    adding.callLater("AddSchedule", dictionary([](sd_bus_message* m) {
                         int r = sd_bus_message_append(m, "{sv}{sv}{sv}", "hour", "x",
                                                       std::int64_t{7}, "minute", "x",
                                                       std::int64_t{30}, "action", "s", "desk");
                         // Weekdays are sent as an int64 array; the size argument is in bytes, so
                         // one int64 gives sizeof(days) = 8.
                         std::int64_t days[] = {1};
                         r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
                         r = r < 0 ? r : sd_bus_message_append(m, "s", "weekdays");
                         r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "ax");
                         r = r < 0 ? r : sd_bus_message_append_array(m, 'x', days, sizeof(days));
                         r = r < 0 ? r : sd_bus_message_close_container(m);
                         return r < 0 ? r : sd_bus_message_close_container(m);
                     }));
    ASSERT_TRUE(eventually([&] { return polkitQuestions() == 1; }));
    allow({});  // the next question is refused
    Caller refused;
    refused.callLater("Set", limitOf(70));
    ASSERT_TRUE(eventually([&] { return polkitQuestions() == 2; }));

    mock("ReleaseHangingCalls", {});
    ASSERT_TRUE(adding.pump([&] { return adding.answers()[0].has_value(); }));
    ASSERT_TRUE(refused.pump([&] { return refused.answers()[0].has_value(); }));
    EXPECT_EQ(*adding.answers()[0], "");
    auto rules = SettingsFiles(env, options.stateFolder).loadSchedules();
    ASSERT_TRUE(rules && rules->size() == 1u);
    // The text of a successful AddSchedule is the id it stored.
    EXPECT_EQ(adding.texts()[0], (*rules)[0].id.text());
    EXPECT_EQ(*refused.answers()[0], "org.orvano.Error.NotAuthorized");
    EXPECT_NE(refused.texts()[0].find("is not allowed for you (polkit action "
                                      "org.orvano.change-settings)"),
              std::string::npos)
        << refused.texts()[0];
    EXPECT_EQ(stored(), std::nullopt);
}

// Adds a rule and follows it through the file, ListSchedules, and the Schedules property and its
// signal. It then disables and removes the rule, and checks the errors for a missing id and for a
// malformed one.
TEST_F(AgentApiTest, ScheduleRules) {
    startAgent();
    allow({"org.orvano.change-settings"});
    Caller caller;
    caller.followProperties();
    std::string id;
    auto rule = dictionary([](sd_bus_message* m) {
        int r = sd_bus_message_append(m, "{sv}{sv}{sv}", "hour", "x", std::int64_t{7}, "minute",
                                      "x", std::int64_t{30}, "action", "s", "desk");
        // Weekdays are sent as int32 this time, so the 5 values give sizeof(days) = 20 bytes.
        std::int32_t days[] = {2, 3, 4, 5, 6};
        r = r < 0 ? r : sd_bus_message_open_container(m, 'e', "sv");
        r = r < 0 ? r : sd_bus_message_append(m, "s", "weekdays");
        r = r < 0 ? r : sd_bus_message_open_container(m, 'v', "ai");
        r = r < 0 ? r : sd_bus_message_append_array(m, 'i', days, sizeof(days));
        r = r < 0 ? r : sd_bus_message_close_container(m);
        return r < 0 ? r : sd_bus_message_close_container(m);
    });
    // The new rule's id is read from the reply and kept for the calls below.
    ASSERT_EQ(caller.call("AddSchedule", rule,
                          [&](sd_bus_message* m) {
                              const char* text = nullptr;
                              int r = sd_bus_message_read(m, "s", &text);
                              id = text ? text : "";
                              return r;
                          }),
              "");
    auto rules = SettingsFiles(env, options.stateFolder).loadSchedules();
    ASSERT_TRUE(rules);
    ASSERT_EQ(rules->size(), 1u);
    EXPECT_EQ((*rules)[0].id.text(), id);
    // Weekdays sent as int32 come back from the file as int64 values.
    EXPECT_EQ((*rules)[0].weekdays, (std::set<std::int64_t>{2, 3, 4, 5, 6}));
    EXPECT_TRUE((*rules)[0].enabled);

    std::size_t listed = 0;
    EXPECT_EQ(caller.call("ListSchedules", nullptr,
                          [&](sd_bus_message* m) {
                              // Each rule is skipped whole and counted.
                              int r = sd_bus_message_enter_container(m, 'a', "a{sv}");
                              while (r >= 0 && sd_bus_message_skip(m, "a{sv}") > 0) {
                                  ++listed;
                              }
                              return r;
                          }),
              "");
    EXPECT_EQ(listed, 1u);

    // The rules are a property too, announced when they change, so a window
    // shows a rule another program added.
    EXPECT_TRUE(caller.pump([&] { return caller.changed().contains("Schedules"); }))
        << "no PropertiesChanged for Schedules";
    std::vector<std::string> ids;
    sd_bus_message* reply = nullptr;
    ASSERT_GE(sd_bus_get_property(caller.bus(), agentName, agentPath, agentName, "Schedules",
                                  nullptr, &reply, "aa{sv}"),
              0);
    ASSERT_GT(sd_bus_message_enter_container(reply, 'a', "a{sv}"), 0);
    // Walks each rule's dictionary, reading the id key's variant as a string and skipping every
    // other value.
    while (sd_bus_message_enter_container(reply, 'a', "{sv}") > 0) {
        while (sd_bus_message_enter_container(reply, 'e', "sv") > 0) {
            const char* key = nullptr;
            const char* value = nullptr;
            sd_bus_message_read(reply, "s", &key);
            if (std::string(key) == "id" && sd_bus_message_read(reply, "v", "s", &value) >= 0) {
                ids.emplace_back(value);
            } else {
                sd_bus_message_skip(reply, "v");
            }
            sd_bus_message_exit_container(reply);
        }
        sd_bus_message_exit_container(reply);
    }
    sd_bus_message_unref(reply);
    EXPECT_EQ(ids, std::vector<std::string>{id});

    // The Append captures id by reference, so later calls use the id read from AddSchedule. With
    // enabled set, it appends the id and a boolean; otherwise it appends the id alone.
    auto idAnd = [&](std::optional<bool> enabled) -> Caller::Append {
        return [&id, enabled](sd_bus_message* m) {
            return enabled ? sd_bus_message_append(m, "sb", id.c_str(), *enabled ? 1 : 0)
                           : sd_bus_message_append(m, "s", id.c_str());
        };
    };
    EXPECT_EQ(caller.call("EnableSchedule", idAnd(false)), "");
    // Disabling keeps the rule in the file and only turns enabled false.
    EXPECT_FALSE((*SettingsFiles(env, options.stateFolder).loadSchedules())[0].enabled);
    EXPECT_EQ(caller.call("RemoveSchedule", idAnd(std::nullopt)), "");
    EXPECT_TRUE(SettingsFiles(env, options.stateFolder).loadSchedules()->empty());
    // A second remove of the same id, and enabling it after removal, find no rule and give
    // NotFound. An id that is not a UUID at all gives InvalidSetting instead.
    EXPECT_EQ(caller.call("RemoveSchedule", idAnd(std::nullopt)), "org.orvano.Error.NotFound");
    EXPECT_EQ(caller.call("EnableSchedule", idAnd(true)), "org.orvano.Error.NotFound");
    EXPECT_EQ(caller.call("RemoveSchedule",
                          [](sd_bus_message* m) { return sd_bus_message_append(m, "s", "nope"); }),
              "org.orvano.Error.InvalidSetting");
}

// A rule written to schedules.json by another program (an administrator's
// editor, a configuration tool) is announced like one added through the API.
TEST_F(AgentApiTest, AnEditOfTheRulesFileIsAnnounced) {
    // The file is written directly, not through the API; the agent must notice the change and send
    // PropertiesChanged for Schedules.
    startAgent();
    Caller caller;
    caller.followProperties();
    ASSERT_FALSE(
        SettingsFiles(env, options.stateFolder)
            .saveSchedules({ScheduleRule{
                UUID::random(), 8, 30, {1, 2, 3, 4, 5, 6, 7}, ScheduleAction::desk, true}}));
    EXPECT_TRUE(caller.pump([&] { return caller.changed().contains("Schedules"); }))
        << "no PropertiesChanged for Schedules after the file changed";
}

// Checks that introspection serves every property, method and argument the packaged interface XML
// names, in sd-bus's own attribute order, which puts type before name for args. The method form
// includes the closing > so that a name which only prefixes another, such as Set before SetMode,
// does not match.
TEST_F(AgentApiTest, ServesEveryMemberTheInterfaceFileNames) {
    startAgent();
    std::ifstream file(std::string(ORVANO_TEST_DATA) +
                       "/../../packaging/dbus/org.orvano.Agent1.xml");
    std::stringstream contract;
    contract << file.rdbuf();
    std::string served;
    ASSERT_TRUE(bus.call(agentName, agentPath, "org.freedesktop.DBus.Introspectable", "Introspect",
                         nullptr, [&](sd_bus_message* m) {
                             const char* xml = nullptr;
                             bool ok = sd_bus_message_read(m, "s", &xml) >= 0;
                             served = xml ? xml : "";
                             return ok;
                         }));
    // The contract's forms, and sd-bus's for the same member.
    struct Form {
        std::regex contract;
        std::function<std::string(const std::smatch&)> served;
    };
    const Form forms[] = {
        {std::regex(R"re(<property name="(\w+)" type="([^"]+)")re"),
         [](const std::smatch& m) {
             return "<property name=\"" + m[1].str() + "\" type=\"" + m[2].str() + "\"";
         }},
        {std::regex(R"re(<method name="(\w+)")re"),
         [](const std::smatch& m) { return "<method name=\"" + m[1].str() + "\">"; }},
        {std::regex(R"re(<arg name="(\w+)" type="([^"]+)" direction="(\w+)")re"),
         [](const std::smatch& m) {
             return "<arg type=\"" + m[2].str() + "\" name=\"" + m[1].str() + "\" direction=\"" +
                    m[3].str() + "\"";
         }},
    };
    const std::string text = contract.str();
    std::size_t members = 0;
    for (const auto& form : forms) {
        for (std::sregex_iterator it(text.begin(), text.end(), form.contract), end; it != end;
             ++it, ++members) {
            const std::string expected = form.served(*it);
            EXPECT_NE(served.find(expected), std::string::npos) << expected;
        }
    }
    // An unreadable XML or patterns that match nothing would pass every check above, so a minimum
    // number of members is required.
    EXPECT_GT(members, 30u);
}

}  // namespace
}  // namespace orvano
