#pragma once

// The agent's D-Bus API: org.orvano.Agent1 at /org/orvano/Agent1 on the
// system bus (packaging/dbus/org.orvano.Agent1.xml is the contract). Anyone
// reads the properties; they follow the agent's own rounds (a sample after
// each), and each emits PropertiesChanged when it changes. Every change is
// checked whole before polkit is asked, authorised by polkit (root callers
// without asking), checked again against the administrator's policy, then
// stored by the agent and taken up by its usual round.
//
// Nothing here waits: the caller's user, polkit's answer and the self test
// come back as loop events, so a password prompt or a long self test never
// holds another caller up. What callers can make it hold is bounded, and
// never their message: a call is read (no more of it than the largest valid
// call, ApiArgumentReader), checked, and answered or reduced to the checked
// change and its minted answers (CallReply) before its handler returns.
// Waiting calls are counted by the caller's user, never by connection: the
// trusted user (root) is never queued or counted; every other user holds at
// most a few questions and a fair share of all (FairShare), and is asked
// without a prompt first, so one user's unanswered prompts never refuse
// another's change. A caller that leaves takes its questions with it.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvanoAgent/Agent.hpp"
#include "OrvanoAgent/AgentObserver.hpp"
#include "OrvanoAgent/CallReply.hpp"
#include "OrvanoCore/ApiValidation.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/FairShare.hpp"
#include "OrvanoCore/Result.hpp"
#include "OrvanoLinux/MainLoop.hpp"
#include "OrvanoLinux/PowerSupplyClass.hpp"

typedef struct sd_bus sd_bus;
typedef struct sd_bus_message sd_bus_message;
typedef struct sd_bus_slot sd_bus_slot;

namespace orvano {

// The names of the API, as the interface's XML writes them.
struct AgentApiNames {
    static constexpr const char* busName = "org.orvano.Agent1";
    static constexpr const char* objectPath = "/org/orvano/Agent1";
    static constexpr const char* interface = "org.orvano.Agent1";
    // polkit actions (packaging/polkit/org.orvano.policy).
    static constexpr const char* changeSettings = "org.orvano.change-settings";
    static constexpr const char* selfTest = "org.orvano.self-test";
};

struct AgentApiOptions {
    // The one user allowed without asking polkit, never queued or counted;
    // absent: polkit is asked for everyone (tests, which run as one user,
    // use that).
    std::optional<uid_t> trustedUser = 0;
    // How long polkit may take: with a password prompt, and without.
    double interactiveSeconds = 60.0;
    double quietSeconds = 5.0;
    // Calls whose user the bus daemon is still asked for (it answers at
    // once; this bounds a flood before anyone can be told apart).
    std::size_t lookupsInAll = 128;
    // Questions to polkit without a prompt: in all, shared fairly between
    // users, and per user.
    std::size_t quietInAll = 128;
    std::size_t quietPerUser = 8;
    // Questions that may prompt for a password (asked only after polkit
    // said a password would do): in all, shared fairly, and per user.
    std::size_t promptsInAll = 64;
    std::size_t promptsPerUser = 3;
    // Callers waiting for one self test: in all and per user.
    std::size_t selfTestWaiters = 16;
    std::size_t selfTestWaitersPerUser = 4;
    // The user a caller counts as, from its unique bus name and the user the
    // bus daemon names; unset: that user. Tests give each connection a user.
    std::function<uid_t(const std::string& sender, uid_t reported)> callerUser;
    // Where the battery's controls and the charging light are read.
    std::string powerSupplyRoot{::orvano::powerSupplyRoot};
    std::string ledRoot = "/sys/class/leds";
};

// What the properties show, from the agent's last round.
struct AgentApiProperties {
    ChargeSettings settings;
    std::vector<std::string> managed;
    std::int64_t limitInForce = -1;
    std::string helperStatus;
    std::string reason;
    std::int64_t percent = -1;
    bool pluggedIn = false;
    bool hasBattery = false;
    std::string controlMethod;
    bool canDischarge = false;
    bool hasChargeLight = false;
    std::string session;
    std::string calibrationPhase;
    std::uint64_t sessionSince = 0;
    bool holdsHeartbeat = false;
    std::string adaptiveState = "off";
    std::uint64_t adaptiveFullBy = 0;
    std::string adaptiveSummary;

    bool operator==(const AgentApiProperties&) const = default;
};

class AgentApi final : public AgentObserver {
  public:
    AgentApi(Agent& agent, Env& env, MainLoop& loop, AgentApiOptions options = {});
    ~AgentApi() override;
    AgentApi(const AgentApi&) = delete;
    AgentApi& operator=(const AgentApi&) = delete;

    // Connects to the system bus (DBUS_SYSTEM_BUS_ADDRESS when set), serves
    // the object and takes the name. An error when there is no bus or the
    // name is not ours to take; the agent then runs without its API. Loop
    // thread only, after the agent started.
    Status start();

    // The settings.json keys the administrator's policy locks: shown as
    // ManagedSettings, refused to Set and SetMode (and, for "limit", to the
    // sessions and schedule rules that would override it). Loop thread only.
    void setManaged(std::set<std::string> lockedKeys);

    const AgentApiProperties& properties() const { return shown_; }

    void onSample(const AgentSample& sample) override;
    void onWillSleep() override {}
    void onWake() override {}
    void onSchedulesChanged() override;

  private:
    // The bus callbacks (AgentApi.cpp).
    friend struct AgentApiBus;
    struct Pending;
    // Runs the checked change once authorised; answers through the reply.
    using Commit = std::function<void(CallReply& reply, uid_t user)>;
    // Asks whether the caller of `call` may do `action`, then runs `commit`
    // or answers with the refusal. `endings` are the errors `commit` may
    // answer with. `call` is not kept.
    void authorize(sd_bus_message* call, const char* action,
                   std::initializer_list<ApiErrorKind> endings, Commit commit);
    void userKnown(Pending& pending, std::optional<uid_t> user, const std::string& why);
    // Takes the user's place in the share of `prompt`'s kind (refusing the
    // call when it is full), then asks polkit.
    void askPolkit(Pending& pending, bool prompt);
    void polkitAnswered(Pending& pending, sd_bus_message* reply);
    // Refuses a user over its share, telling the journal once a burst.
    void refuseOverShare(Pending& pending, const std::string& sentence);
    // The one way out of the queue: gives back what the entry held.
    void finish(Pending& pending);
    // The caller `sender` left the bus: its questions are taken back.
    void callerGone(const std::string& sender);
    void selfTestDone(const ExchangeResult& result);
    void runSelfTest(CallReply reply, uid_t user);

    void show(AgentApiProperties next);

    Agent& agent_;
    Env& env_;
    MainLoop& loop_;
    const AgentApiOptions options_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* objectSlot_ = nullptr;
    std::set<std::string> managed_;
    AgentApiProperties shown_;
    // When the agent first saw the current top-up (its record has no time).
    std::optional<double> topUpSince_;
    std::list<std::unique_ptr<Pending>> pending_;
    std::size_t lookups_ = 0;
    FairShare quiet_;
    FairShare prompts_;
    // Users refused for their share, told once until they hold nothing.
    std::set<uid_t> refusedUsers_;
    sd_bus_slot* namesSlot_ = nullptr;
    std::uint64_t nextCancellation_ = 0;
    std::vector<std::pair<uid_t, CallReply>> selfTestCallers_;
    bool selfTestRunning_ = false;
    // Tells a self test's thread, when it is done, whether this object is
    // still there to answer.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvano
