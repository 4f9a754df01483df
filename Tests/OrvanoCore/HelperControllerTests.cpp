/*
 * Drives the helper controller through table-driven scenarios and checks every charging command it
 * sends. A World owns the controller together with a fake hardware that records calls, a switch
 * for whether the app bundle exists, and a settable clock. run() replays each Step in order: it
 * mutates the world, sets the awake time, dispatches the request or event, and compares exactly
 * the calls that step added. It then optionally checks the response or error, a follow-up status
 * request (which must not touch the hardware), and custom assertions. Three scenario lists cover
 * requests and ticks, behaviour before sleep, and automatic low power mode. Each list is
 * instantiated as a parameterised suite whose case names are built from the scenario text.
 */
#include "OrvanoCore/HelperController.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <variant>
#include <vector>

#include "OrvanoCore/FakeHardware.hpp"
#include "Support/LowPowerSwitchHardware.hpp"

namespace orvano {

// gtest calls this overload to print ControlOutput values in failure messages. The field order
// printed here is also the order the charging(), held() and draining() builders use for their
// braced initialisers.
void PrintTo(const ControlOutput& o, std::ostream* os) {
    *os << "{inhibit " << o.inhibitCharging << " adapterOff " << o.adapterOff << " heat "
        << o.heatPaused << " idle " << o.preventIdleSleep << " led " << toString(o.led) << "}";
}

// Any call that is not an Apply is printed as restoreNormal.
void PrintTo(const FakeHardware::Call& call, std::ostream* os) {
    if (const auto* apply = std::get_if<FakeHardware::Call::Apply>(&call.kind)) {
        *os << "apply";
        PrintTo(apply->output, os);
    } else {
        *os << "restoreNormal";
    }
}

namespace {

using Call = FakeHardware::Call;

// The controller's lambdas capture this, so a World must stay where it was built. run() keeps it
// as a local and never copies or moves it.
struct World {
    // The pointer is shared with the controller, so the test reads the recorded calls and flips
    // the fake's failure switches while the controller uses the same object.
    std::shared_ptr<LowPowerSwitchHardware> hardware = std::make_shared<LowPowerSwitchHardware>();
    // Read on every bundle check, so a step's before hook can make the app vanish or reappear
    // between ticks.
    bool appPresent = true;
    // The awake time of the step being run, and how long a self test takes
    // on it: the clock reads their sum once a self test is over.
    double awake = 0;
    // The clock lambda returns awake plus this value. With 80, a self test started at awake 0 ends
    // at 80. Awake 139 is then 59 s after the end and refused, while 140 is 60 s and allowed.
    double selfTestSeconds = 0;
    // Declared after hardware, appPresent, awake and selfTestSeconds. Members initialise in
    // declaration order, so all four exist before the controller is built from them.
    HelperController controller{hardware, "/Applications/Orvano.app",
                                [this](const std::string& path) {
                                    // The bundle counts as present only when the flag is set and
                                    // the exact path is asked for.
                                    return appPresent && path == "/Applications/Orvano.app";
                                },
                                [this] { return awake + selfTestSeconds; }};
};

// Empty marker types that select which controller entry point a step calls.
struct Tick {};
struct WillSleep {};
struct Start {};
struct Shutdown {};
using Action = std::variant<Request, Tick, WillSleep, Start, Shutdown>;

// One step of a scenario: change the world, act at an awake time, then check
// exactly the charging commands the step sent and what it answered.
struct Step {
    // Either a Request, passed to handle(), or one of the marker events.
    Action action;
    // Copied into world.awake before the action, so the clock and the controller's awake argument
    // agree for the step.
    double awake = 0;
    // Runs before awake is set and before the action, on the live World.
    std::function<void(World&)> before = {};
    // Compared in full against the calls this step added. Leaving it empty asserts that nothing
    // was sent.
    std::vector<Call> calls = {};
    // For a request: the error text expected, or that the response is of this kind.
    std::optional<std::string> error = {};
    // Compared whole against the handle() result. It stays empty for events, so it is only
    // meaningful for requests.
    std::optional<Response> response = {};
    // The status a status request reports right after the step.
    std::optional<ChargeStatus> reported = {};
    // Runs last, after the status probe, with read-only access.
    std::function<void(const World&)> check = {};
};

// setup runs once on a fresh World before the first step. Its before hooks then layer on top of
// it.
struct Scenario {
    const char* name;
    std::vector<Step> steps;
    std::function<void(World&)> setup = {};
};

// Prints only the name, so failure output identifies the scenario without dumping its steps.
void PrintTo(const Scenario& scenario, std::ostream* os) {
    *os << scenario.name;
}

// Fields other than these three keep their default-constructed values.
ChargeSettings limitSettings(std::int64_t limit, bool magsafeLED = false, bool discharge = false) {
    ChargeSettings settings;
    settings.limit = limit;
    settings.magsafeLED = magsafeLED;
    settings.discharge = discharge;
    return settings;
}

// Pairs the settings with a default session, so no session target interferes with the limit.
Request applyLimit(std::int64_t limit, bool magsafeLED = false, bool discharge = false) {
    return Request::apply(limitSettings(limit, magsafeLED, discharge), SessionState{});
}

// A session with only topUp set, used to show that a session target overrides the stored limit.
SessionState topUpSession() {
    SessionState session;
    session.topUp = true;
    return session;
}

// Charging allowed and idle sleep prevented, with the LED passed through.
ControlOutput charging(LEDState led = LEDState::system) {
    return {false, false, false, true, led};
}
// Charging inhibited and sleep allowed.
ControlOutput held(LEDState led = LEDState::system) {
    return {true, false, false, false, led};
}
// Charging inhibited and the adapter switched off, so the machine runs from its battery.
ControlOutput draining() {
    return {true, true, false, false, LEDState::system};
}

// Returns a before hook that captures by value, so the returned function can outlive the call.
// Plugged in unless told otherwise. A nullopt percent models a battery with no reading.
std::function<void(World&)> battery(std::optional<std::int64_t> percent, bool pluggedIn = true) {
    return [=](World& w) {
        w.hardware->info.percent = percent;
        w.hardware->info.pluggedIn = pluggedIn;
    };
}

// Builds one World per scenario, so scenarios never share controller or hardware state.
void run(const Scenario& scenario) {
    World world;
    if (scenario.setup) {
        scenario.setup(world);
    }
    for (std::size_t i = 0; i < scenario.steps.size(); ++i) {
        const Step& step = scenario.steps[i];
        SCOPED_TRACE(::testing::Message() << "step " << i + 1 << " at awake " << step.awake);
        if (step.before) {
            step.before(world);
        }
        // Set after before, so a hook can't see the new time, but the clock lambda inside the
        // action does.
        world.awake = step.awake;
        // Marks where this step's calls begin, so calls from earlier steps are excluded from the
        // comparison.
        const std::size_t callsBefore = world.hardware->calls.size();
        std::optional<Response> response;
        // Resolves the Action alternative at compile time with if constexpr. The final else is
        // reached only by Shutdown.
        std::visit(
            [&](const auto& action) {
                using A = std::decay_t<decltype(action)>;
                if constexpr (std::is_same_v<A, Request>) {
                    response = world.controller.handle(action, step.awake);
                } else if constexpr (std::is_same_v<A, Tick>) {
                    // Ticks pass a fixed calendar date, so only awake time varies between steps.
                    world.controller.tick(step.awake, Date{1'700'000'000.0});
                } else if constexpr (std::is_same_v<A, WillSleep>) {
                    world.controller.willSleep();
                } else if constexpr (std::is_same_v<A, Start>) {
                    world.controller.start();
                } else {
                    world.controller.shutdown();
                }
            },
            step.action);

        // Copies only the calls appended during this step's action.
        const std::vector<Call> sent(world.hardware->calls.begin() + callsBefore,
                                     world.hardware->calls.end());
        EXPECT_EQ(sent, step.calls);
        if (step.error) {
            // A fatal assertion here returns from run(), so the remaining steps of that scenario
            // are skipped.
            ASSERT_TRUE(response && response->is<Response::Error>());
            EXPECT_EQ(std::get<Response::Error>(response->kind).message, *step.error);
        }
        if (step.response) {
            EXPECT_EQ(response, step.response);
        }
        if (step.reported) {
            // The probe is made after the action and before check. Any calls it made would show up
            // in the count below.
            const std::size_t callsBeforeStatus = world.hardware->calls.size();
            const Response status = world.controller.handle(Request::status(), step.awake);
            ASSERT_TRUE(status.is<Response::Status>());
            EXPECT_EQ(std::get<Response::Status>(status.kind).value.status, *step.reported);
            // A status request must only report and never command the hardware.
            EXPECT_EQ(world.hardware->calls.size(), callsBeforeStatus);
        }
        if (step.check) {
            step.check(world);
        }
    }
}

// Shared expected call for handing charging back to the system.
const Call restore = Call::restoreNormal();
Call applied(const ControlOutput& output) {
    return Call::apply(output);
}

// Timing cases use the 120 s heartbeat. In one, a ping at 1000 is followed by a status request at
// 1121, which is 121 s later; the status does not renew the ping, and the tick at 1121 hands back.
// In another, a heartbeat at 100 lets a tick at 220 still evaluate. A tick at 340.5, 240.5 s after
// that heartbeat, restores. After that, a heartbeat alone leaves control off until a new apply.
std::vector<Scenario> requestsAndTicks() {
    return {
        {"construction touches nothing; start hands charging back",
         {{.action = Start{}, .calls = {restore}, .reported = ChargeStatus::normal}}},
        {"apply at half charge with the light on charges and keeps the machine awake",
         {{.action = applyLimit(80, true),
           .calls = {applied(charging(LEDState::orange))},
           .reported = ChargeStatus::charging,
           .check = [](const World& w) { EXPECT_TRUE(w.controller.active()); }}}},
        {"a limit below the floor is stored clamped and holds at 20 percent",
         {{.action = applyLimit(10),
           .before = battery(20),
           .calls = {applied(held())},
           .reported = ChargeStatus::holding,
           .check = [](const World& w) { EXPECT_EQ(w.controller.settings().limit, 20); }}}},
        {"status replies report the decision and carry the helper's version",
         {{.action = applyLimit(80),
           .calls = {applied(charging())},
           .check =
               [](const World& w) {
                   // The check receives a const World, while handle() needs a mutable controller,
                   // so the const is cast away for this read-only status query.
                   auto& c = const_cast<HelperController&>(w.controller);
                   const Response r = c.handle(Request::status(), 0);
                   const HelperStatus& s = std::get<Response::Status>(r.kind).value;
                   EXPECT_EQ(s.version, "0.3.1");
                   EXPECT_TRUE(s.controlAvailable);
                   EXPECT_EQ(s.output, charging());
                   EXPECT_FALSE(s.message);
               }}}},
        {"a machine that can't run on battery holds instead of discharging, and says why",
         {{.action = applyLimit(80, false, true),
           .before = battery(90),
           .calls = {applied(held())},
           .reported = ChargeStatus::holding,
           .check =
               [](const World& w) {
                   // Status is requested again to read the limitation message the fake reports.
                   auto& c = const_cast<HelperController&>(w.controller);
                   const Response r = c.handle(Request::status(), 0);
                   EXPECT_EQ(std::get<Response::Status>(r.kind).value.message,
                             "Can't run on battery here.");
               }},
          // Nor is a discharge reported as paused by the lid.
          {.action = Tick{},
           .before = [](World& w) { w.hardware->lid = true; },
           .calls = {applied(held())},
           .reported = ChargeStatus::holding}},
         [](World& w) {
             // Setup runs before the first step, so the discharge request at 90 percent already
             // meets a machine that cannot run on battery. The controller holds instead, and the
             // message is expected in status.
             w.hardware->runsOnBattery = false;
             w.hardware->limitationText = "Can't run on battery here.";
         }},
        {"inactive status follows the adapter",
         {{.action = Request::hello("0.4.1"), .reported = ChargeStatus::normal},
          {.action = Request::heartbeat(),
           .before = battery(50, false),
           .reported = ChargeStatus::onBattery}}},
        {"a status request 121 s after the ping does not renew it; the next tick hands back",
         {{.action = applyLimit(80), .awake = 1000, .calls = {applied(charging())}},
          {.action = Request::status(), .awake = 1121, .reported = ChargeStatus::charging},
          {.action = Tick{},
           .awake = 1121,
           .calls = {restore},
           .reported = ChargeStatus::normal,
           .check = [](const World& w) { EXPECT_FALSE(w.controller.active()); }},
          {.action = Tick{}, .awake = 1141}}},
        {"a tick exactly 120 s after the ping still evaluates",
         {{.action = applyLimit(80), .awake = 1000, .calls = {applied(charging())}},
          {.action = Tick{},
           .awake = 1120,
           .calls = {applied(charging())},
           .reported = ChargeStatus::charging}}},
        {"heartbeats keep control alive; after expiry a heartbeat alone does not resume it",
         {{.action = applyLimit(80), .awake = 0, .calls = {applied(charging())}},
          {.action = Request::heartbeat(), .awake = 100},
          {.action = Tick{}, .awake = 220, .calls = {applied(charging())}},
          {.action = Tick{}, .awake = 340.5, .calls = {restore}},
          {.action = Request::heartbeat(), .awake = 341},
          {.action = Tick{}, .awake = 342, .reported = ChargeStatus::normal},
          {.action = applyLimit(80), .awake = 343, .calls = {applied(charging())}}}},
        {"hello renews the heartbeat too",
         {{.action = applyLimit(80), .awake = 0, .calls = {applied(charging())}},
          {.action = Request::hello("0.4.1"), .awake = 100},
          {.action = Tick{}, .awake = 220, .calls = {applied(charging())}}}},
        {"self tests: 59 s after a run refused, 60 s after it allowed",
         {{.action = Request::selfTest(),
           .awake = 0,
           .calls = {restore},
           .response =
               Response::selfTest(SelfTestResult{true, true, true, {"Simulated self test."}})},
          {.action = Request::selfTest(),
           .awake = 59,
           .error = "The self test just ran. Try again in a minute."},
          {.action = Request::selfTest(), .awake = 60, .calls = {restore}},
          {.action = Request::selfTest(),
           .awake = 119.5,
           .error = "The self test just ran. Try again in a minute."}}},
        {"self tests: the cooldown counts from the end of an 80 s run",
         {{.action = Request::selfTest(), .awake = 0, .calls = {restore}},
          {.action = Request::selfTest(),
           .awake = 139,
           .error = "The self test just ran. Try again in a minute."},
          {.action = Request::selfTest(), .awake = 140, .calls = {restore}}},
         [](World& w) { w.selfTestSeconds = 80; }},
        {"a self test leaves the hardware normal; an active controller re-applies at the tick",
         {{.action = applyLimit(80), .awake = 0, .calls = {applied(charging())}},
          {.action = Request::selfTest(),
           .awake = 10,
           .calls = {restore},
           .check =
               [](const World& w) {
                   // A self test leaves the controller active, but records the output as normal,
                   // which is what the hardware was left in.
                   EXPECT_TRUE(w.controller.active());
                   EXPECT_EQ(w.controller.lastOutput(), ControlOutput::normal);
               }},
          {.action = Tick{}, .awake = 20, .calls = {applied(charging())}}}},
        {"failing apply and failing restore: only the restore is retried, until it works",
         {{.action = applyLimit(80),
           .before =
               [](World& w) {
                   // With both failing, the apply is followed by a restore, and status reads
                   // normal. Later ticks retry only the restore, not the apply.
                   w.hardware->applySucceeds = false;
                   w.hardware->restoreSucceeds = false;
               },
           .calls = {applied(charging()), restore},
           .reported = ChargeStatus::normal,
           .check = [](const World& w) { EXPECT_TRUE(w.controller.restorePending()); }},
          {.action = Tick{}, .awake = 20, .calls = {restore}},
          {.action = Tick{}, .awake = 40, .calls = {restore}},
          {.action = Tick{},
           .awake = 60,
           .before =
               [](World& w) {
                   // Once both succeed, the tick at 60 sends the pending restore first and then
                   // re-applies.
                   w.hardware->applySucceeds = true;
                   w.hardware->restoreSucceeds = true;
               },
           .calls = {restore, applied(charging())},
           .reported = ChargeStatus::charging,
           .check = [](const World& w) { EXPECT_FALSE(w.controller.restorePending()); }}}},
        {"a failed restore on an inactive controller is retried, then ticks go quiet",
         {{.action = Start{},
           .before = [](World& w) { w.hardware->restoreSucceeds = false; },
           .calls = {restore}},
          {.action = Tick{}, .awake = 20, .calls = {restore}},
          {.action = Tick{},
           .awake = 40,
           .before = [](World& w) { w.hardware->restoreSucceeds = true; },
           .calls = {restore}},
          {.action = Tick{}, .awake = 60}}},
        {"three ticks without the application bundle ask for uninstall",
         {{.action = applyLimit(80), .calls = {applied(charging())}},
          {.action = Tick{},
           .awake = 20,
           .before = [](World& w) { w.appPresent = false; },
           .calls = {restore},
           .check =
               [](const World& w) {
                   // The first tick without the bundle already hands back and deactivates, but the
                   // uninstall request waits for a count of three.
                   EXPECT_FALSE(w.controller.active());
                   EXPECT_EQ(w.controller.appMissingTicks(), 1);
                   EXPECT_FALSE(w.controller.shouldUninstall());
               }},
          {.action = Tick{},
           .awake = 40,
           .calls = {restore},
           .check = [](const World& w) { EXPECT_FALSE(w.controller.shouldUninstall()); }},
          {.action = Tick{},
           .awake = 60,
           .calls = {restore},
           .check = [](const World& w) { EXPECT_TRUE(w.controller.shouldUninstall()); }}}},
        {"the bundle coming back in between resets the count",
         {{.action = Tick{}, .before = [](World& w) { w.appPresent = false; }, .calls = {restore}},
          {.action = Tick{}, .calls = {restore}},
          {.action = Tick{},
           .before = [](World& w) { w.appPresent = true; },
           .check = [](const World& w) { EXPECT_EQ(w.controller.appMissingTicks(), 0); }},
          {.action = Tick{}, .before = [](World& w) { w.appPresent = false; }, .calls = {restore}},
          {.action = Tick{},
           .calls = {restore},
           .check = [](const World& w) { EXPECT_FALSE(w.controller.shouldUninstall()); }},
          {.action = Tick{},
           .calls = {restore},
           .check = [](const World& w) { EXPECT_TRUE(w.controller.shouldUninstall()); }}}},
        {"after uninstall, apply is refused without touching the hardware",
         {{.action = applyLimit(80), .calls = {applied(charging())}},
          {.action = Request::uninstall(),
           .calls = {restore},
           .response = Response::ok(),
           .check = [](const World& w) { EXPECT_TRUE(w.controller.shouldUninstall()); }},
          {.action = applyLimit(60),
           .awake = 1,
           .error = "Orvano's helper is being removed.",
           .check =
               [](const World& w) {
                   // The refused apply neither activates control nor replaces the stored limit of
                   // 80.
                   EXPECT_FALSE(w.controller.active());
                   EXPECT_EQ(w.controller.settings().limit, 80);
               }},
          {.action = Tick{}, .awake = 20, .reported = ChargeStatus::normal},
          {.action = Tick{},
           .awake = 40,
           .check =
               [](const World& w) {
                   // Why settings are refused is visible to any client.
                   auto& c = const_cast<HelperController&>(w.controller);
                   // The status message explains the refusal while the controller stays in the
                   // uninstall state.
                   const Response r = c.handle(Request::status(), 40);
                   EXPECT_EQ(std::get<Response::Status>(r.kind).value.message,
                             "Orvano's helper is being removed and takes no new settings; "
                             "start it again to use it.");
               }}}},
        {"restoreNormal hands back and stops control",
         {{.action = applyLimit(80), .calls = {applied(charging())}},
          {.action = Request::restoreNormal(), .calls = {restore}, .response = Response::ok()},
          {.action = Tick{}, .awake = 20, .reported = ChargeStatus::normal}}},
        {"shutdown hands back",
         {{.action = applyLimit(80), .calls = {applied(charging())}},
          {.action = Shutdown{},
           .calls = {restore},
           .check = [](const World& w) { EXPECT_FALSE(w.controller.active()); }}}},
        {"a session's target wins over the limit",
         {{.action = Request::apply(limitSettings(80), topUpSession()),
           .before = battery(90),
           .calls = {applied(charging())},
           .reported = ChargeStatus::charging}}},
        {"a battery without a percent is left hands-off",
         {{.action = applyLimit(80),
           .before = battery(std::nullopt),
           .calls = {applied(ControlOutput::normal)},
           .reported = ChargeStatus::normal}}},
        {"without charging control nothing is commanded, yet the status follows the decision",
         {{.action = applyLimit(80),
           .calls = {},
           .reported = ChargeStatus::charging,
           .check =
               [](const World& w) {
                   // Without charging control, no command is sent and the recorded output stays
                   // normal, even though status reports charging.
                   EXPECT_EQ(w.controller.lastOutput(), ControlOutput::normal);
                   auto& c = const_cast<HelperController&>(w.controller);
                   const Response r = c.handle(Request::status(), 0);
                   const HelperStatus& s = std::get<Response::Status>(r.kind).value;
                   EXPECT_FALSE(s.controlAvailable);
                   EXPECT_EQ(s.message, "This laptop's battery driver offers no charging control.");
               }},
          {.action = Tick{}, .awake = 20, .reported = ChargeStatus::charging},
          {.action = WillSleep{}},
          {.action = Request::selfTest(),
           .awake = 30,
           .error = "Charging control isn't available on this laptop.",
           .check = [](const World& w) { EXPECT_FALSE(w.controller.lastSelfTest()); }}},
         [](World& w) { w.hardware->controlAvailableValue = false; }},
    };
}

// Before sleep, the controller turns an active draining output into held. Near the limit it also
// inhibits charging: 77 of 80 is within the sailing band of 3 and gets held, while 76 keeps
// charging. If that apply fails, the controller hands back and records normal output.
std::vector<Scenario> beforeSleep() {
    return {
        {"discharging: back on the adapter, charging already inhibited, nothing more",
         {{.action = applyLimit(60, false, true),
           .before = battery(80),
           .calls = {applied(draining())},
           .reported = ChargeStatus::discharging},
          {.action = WillSleep{},
           .calls = {applied(held())},
           .check = [](const World& w) { EXPECT_EQ(w.controller.lastOutput(), held()); }}}},
        {"charging at the sailing bound (77 of 80, sailing 3): charging is inhibited",
         {{.action = applyLimit(80, true),
           .before = battery(77),
           .calls = {applied(charging(LEDState::orange))}},
          {.action = WillSleep{},
           .calls = {applied(held(LEDState::orange))},
           .check =
               [](const World& w) {
                   EXPECT_EQ(w.controller.lastOutput(), held(LEDState::orange));
               }}}},
        {"charging below the sailing band (76 of 80): charging goes on through sleep",
         {{.action = applyLimit(80), .before = battery(76), .calls = {applied(charging())}},
          {.action = WillSleep{}}}},
        {"already holding: nothing to do",
         {{.action = applyLimit(80), .before = battery(80), .calls = {applied(held())}},
          {.action = WillSleep{}}}},
        {"on battery: nothing to do",
         {{.action = applyLimit(80),
           .before = battery(79, false),
           .calls = {applied(ControlOutput::normal)}},
          {.action = WillSleep{}}}},
        {"inactive: nothing to do", {{.action = WillSleep{}, .before = battery(79)}}},
        {"a failing apply before sleep hands back",
         {{.action = applyLimit(80), .before = battery(78), .calls = {applied(charging())}},
          {.action = WillSleep{},
           .before = [](World& w) { w.hardware->applySucceeds = false; },
           .calls = {applied(held()), restore},
           .check =
               [](const World& w) {
                   // The failed held apply is followed by a restore, and the recorded output
                   // reflects the restore rather than the attempted hold.
                   EXPECT_EQ(w.controller.lastOutput(), ControlOutput::normal);
               }}}},
    };
}

// Asserts, in order: how often the fake's mode was read, whether the mode is on, whether the
// controller owns it, and whether this stretch has been decided.
std::function<void(const World&)> lowPower(std::int64_t reads, bool modeOn, bool owned,
                                           bool decided) {
    return [=](const World& w) {
        EXPECT_EQ(w.hardware->lowPowerReads, reads) << "reads";
        EXPECT_EQ(w.hardware->lowPowerProfile, modeOn) << "mode on";
        EXPECT_EQ(w.controller.lowPowerByOrvano(), owned) << "owned";
        EXPECT_EQ(w.controller.lowPowerDecided(), decided) << "decided";
    };
}

// Only the low power fields are set, so the limit and other fields keep their defaults.
Request applyLowPower(bool autoLowPower, std::int64_t threshold) {
    ChargeSettings settings;
    settings.autoLowPower = autoLowPower;
    settings.lowPowerThreshold = threshold;
    return Request::apply(settings, SessionState{});
}

std::vector<Scenario> automaticLowPowerMode() {
    // Short alias for the hands-off output the on-battery steps expect.
    const ControlOutput n = ControlOutput::normal;
    return {
        {"read once per stretch: not at 21, once at 20, not again at 19",
         {{.action = applyLowPower(true, 20),
           .before = battery(21, false),
           .calls = {applied(n)},
           .check = lowPower(0, false, false, false)},
          {.action = Tick{},
           .awake = 20,
           .before = battery(20, false),
           .calls = {applied(n)},
           .check = lowPower(1, true, true, true)},
          {.action = Tick{},
           .awake = 40,
           .before = battery(19, false),
           .calls = {applied(n)},
           .check = lowPower(1, true, true, true)}}},
        {"a mode the user switched on is left alone, also when plugged in",
         {{.action = applyLowPower(true, 20),
           .before =
               [](World& w) {
                   // Calls the battery hook directly, then switches the mode on before the apply.
                   // The controller finds the mode already on at the threshold and does not take
                   // ownership.
                   battery(20, false)(w);
                   w.hardware->lowPowerProfile = true;
               },
           .calls = {applied(n)},
           .check = lowPower(1, true, false, true)},
          {.action = Tick{},
           .awake = 20,
           .before = battery(25),
           .calls = {applied(charging())},
           .check = lowPower(1, true, false, false)}}},
        {"the user switching an owned mode off is not fought within the stretch",
         {{.action = applyLowPower(true, 20),
           .before = battery(15, false),
           .calls = {applied(n)},
           .check = lowPower(1, true, true, true)},
          {.action = Tick{},
           .awake = 20,
           .before = [](World& w) { w.hardware->lowPowerProfile = false; },
           .calls = {applied(n)},
           .check = lowPower(1, false, true, true)}}},
        {"owned, then plugged in: switched off, retried while that fails",
         {{.action = applyLowPower(true, 20),
           .before = battery(15, false),
           .calls = {applied(n)},
           .check = lowPower(1, true, true, true)},
          {.action = Tick{},
           .awake = 20,
           .before =
               [](World& w) {
                   // Plugging in while the mode is owned makes the controller try to switch it
                   // off. The switch fails here, so ownership is kept and the decision cleared.
                   battery(16)(w);
                   w.hardware->lowPowerSetSucceeds = false;
               },
           .calls = {applied(charging())},
           .check = lowPower(1, true, true, false)},
          {.action = Tick{},
           .awake = 40,
           .before = [](World& w) { w.hardware->lowPowerSetSucceeds = true; },
           .calls = {applied(charging())},
           .check =
               [](const World& w) {
                   // The recorded sets are the switch-on at 15 percent, the failed switch-off, and
                   // the retry that worked.
                   lowPower(1, false, false, false)(w);
                   EXPECT_EQ(w.hardware->lowPowerSets, (std::vector<bool>{true, false, false}));
               }}}},
        {"owned, then the feature turned off: switched off within that request",
         {{.action = applyLowPower(true, 20),
           .before = battery(15, false),
           .calls = {applied(n)},
           .check = lowPower(1, true, true, true)},
          {.action = applyLowPower(false, 20),
           .awake = 5,
           .calls = {applied(n)},
           .check = lowPower(1, false, false, false)}}},
        {"a changed threshold decides afresh within the same stretch",
         {{.action = applyLowPower(true, 20),
           .before =
               [](World& w) {
                   // The user-set mode at 20 is decided without ownership. Re-applying the same
                   // threshold reads nothing new. Raising it to 30 with the mode off decides
                   // afresh: a second read, then switched on and owned.
                   battery(20, false)(w);
                   w.hardware->lowPowerProfile = true;
               },
           .calls = {applied(n)},
           .check = lowPower(1, true, false, true)},
          {.action = applyLowPower(true, 20),
           .awake = 5,
           .calls = {applied(n)},
           .check = lowPower(1, true, false, true)},
          {.action = applyLowPower(true, 30),
           .awake = 10,
           .before = [](World& w) { w.hardware->lowPowerProfile = false; },
           .calls = {applied(n)},
           .check = lowPower(2, true, true, true)}}},
        {"a threshold change is compared after clamping",
         {{.action = applyLowPower(true, 50),
           .before =
               [](World& w) {
                   // Both 50 and 70 are expected to clamp to the same stored threshold. The second
                   // apply is therefore not a change, and the read count stays at 1.
                   battery(40, false)(w);
                   w.hardware->lowPowerProfile = true;
               },
           .calls = {applied(n)},
           .check = lowPower(1, true, false, true)},
          {.action = applyLowPower(true, 70),
           .awake = 5,
           .calls = {applied(n)},
           .check = lowPower(1, true, false, true)}}},
        {"deactivation switches an owned mode off first, and an inactive tick retries it",
         {{.action = applyLowPower(true, 20),
           .before = battery(15, false),
           .calls = {applied(n)},
           .check = lowPower(1, true, true, true)},
          {.action = Request::restoreNormal(),
           .awake = 5,
           .before = [](World& w) { w.hardware->lowPowerSetSucceeds = false; },
           .calls = {restore},
           .check = lowPower(1, true, true, true)},
          {.action = Tick{},
           .awake = 20,
           .before = [](World& w) { w.hardware->lowPowerSetSucceeds = true; },
           .calls = {restore},
           .check = lowPower(1, false, false, true)},
          {.action = Tick{}, .awake = 40}}},
        {"the feature off never reads the mode",
         {{.action = applyLowPower(false, 20),
           .before = battery(5, false),
           .calls = {applied(n)},
           .check = lowPower(0, false, false, false)}}},
    };
}

// Each scenario is its own case, named for what it shows.
class HelperControllerScenario : public ::testing::TestWithParam<Scenario> {};

// One parameterised test body runs whichever scenario the instantiations supply.
TEST_P(HelperControllerScenario, Runs) {
    run(GetParam());
}

// gtest case names may contain only letters, digits and underscores, and must be unique within a
// suite. Each run of other characters becomes one underscore, and leading and trailing ones are
// dropped. For example, "self tests: 59 s after a run refused, 60 s after it allowed" becomes
// self_tests_59_s_after_a_run_refused_60_s_after_it_allowed.
std::string caseName(const ::testing::TestParamInfo<Scenario>& info) {
    std::string name;
    for (const char* c = info.param.name; *c; ++c) {
        // The cast keeps isalnum defined for characters whose byte value would be negative as a
        // plain char.
        if (std::isalnum(static_cast<unsigned char>(*c))) {
            name += *c;
        } else if (!name.empty() && name.back() != '_') {
            name += '_';
        }
    }
    while (!name.empty() && name.back() == '_') {
        name.pop_back();
    }
    return name;
}

// Three suites share the same test body, one for each scenario list.
INSTANTIATE_TEST_SUITE_P(RequestsAndTicks, HelperControllerScenario,
                         ::testing::ValuesIn(requestsAndTicks()), caseName);
INSTANTIATE_TEST_SUITE_P(BeforeSleep, HelperControllerScenario, ::testing::ValuesIn(beforeSleep()),
                         caseName);
INSTANTIATE_TEST_SUITE_P(AutomaticLowPowerMode, HelperControllerScenario,
                         ::testing::ValuesIn(automaticLowPowerMode()), caseName);

}  // namespace
}  // namespace orvano
