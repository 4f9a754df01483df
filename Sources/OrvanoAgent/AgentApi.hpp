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
// holds another caller up. What callers can make it hold is bounded: the
// dictionaries, texts and rules they send (ApiLimits), the authorisations
// waiting at once (per caller and in all), the self test's waiting callers.

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "OrvanoAgent/Agent.hpp"
#include "OrvanoAgent/AgentObserver.hpp"
#include "OrvanoCore/ApiValidation.hpp"
#include "OrvanoCore/Env.hpp"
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
    // The one user allowed without asking polkit; absent: polkit is asked for
    // everyone (tests, which run as one user, use that).
    std::optional<uid_t> trustedUser = 0;
    // How long polkit may take: with a password prompt, and without.
    double interactiveSeconds = 60.0;
    double quietSeconds = 5.0;
    // Authorisations waiting at once, per caller and in all.
    std::size_t pendingPerCaller = 16;
    std::size_t pendingInAll = 64;
    // Callers waiting for one self test.
    std::size_t selfTestWaiters = 16;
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

  private:
    // The bus callbacks (AgentApi.cpp).
    friend struct AgentApiBus;
    struct Pending;
    using Commit = std::function<void(sd_bus_message* call)>;
    // Asks whether the caller of `call` may do `action`, then runs `commit`
    // (which replies) or replies with the refusal.
    void authorize(sd_bus_message* call, const char* action, Commit commit);
    void userKnown(Pending& pending, std::optional<uid_t> user, const std::string& why);
    void polkitAnswered(Pending& pending, sd_bus_message* reply);
    void finish(Pending& pending);
    void selfTestDone(const ExchangeResult& result);
    void runSelfTest(sd_bus_message* call);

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
    std::uint64_t nextCancellation_ = 0;
    std::vector<sd_bus_message*> selfTestCallers_;
    bool selfTestRunning_ = false;
    // Tells a self test's thread, when it is done, whether this object is
    // still there to answer.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace orvano
