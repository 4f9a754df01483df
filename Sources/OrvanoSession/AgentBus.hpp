#pragma once

// AgentLink over sd-bus: org.orvano.Agent1 at /org/orvano/Agent1 on the
// system bus. It follows the name's owner (NameOwnerChanged from the bus
// driver only), reads all properties when an owner appears, then follows
// the owner's PropertiesChanged signals; signals from anyone else are
// dropped. Nothing here blocks: every call is asynchronous with a time-out
// (AgentApiClient, which orvanoctl uses, waits for each reply; a tray that
// waited would stop answering its host while polkit asks for a password).

#include <systemd/sd-bus.h>

#include <list>
#include <memory>
#include <string>

#include "OrvanoApp/AgentApiClient.hpp"
#include "OrvanoSession/AgentLink.hpp"

namespace orvano {

class AgentBus : public AgentLink {
  public:
    static constexpr const char* busName = agentBusName;
    static constexpr const char* objectPath = agentObjectPath;
    static constexpr const char* interface = agentInterface;
    // Unanswered changes at most; more are refused.
    static constexpr std::size_t maxPending = 4;

    // `bus` is the system bus, attached to the caller's event loop; null when
    // there is none (the agent is then never reachable).
    explicit AgentBus(sd_bus* bus);
    ~AgentBus() override;
    AgentBus(const AgentBus&) = delete;
    AgentBus& operator=(const AgentBus&) = delete;

    const AgentView& view() const override { return view_; }
    void onChange(std::function<void()> changed) override { changed_ = std::move(changed); }
    bool setLimit(std::int64_t limit, Done done) override;
    bool startTopUp(Done done) override;
    bool startCalibration(Done done) override;
    bool cancelSession(Done done) override;

  private:
    struct Pending {
        AgentBus* self = nullptr;
        sd_bus_slot* slot = nullptr;
        Done done;
    };

    bool call(const char* method, const std::function<int(sd_bus_message*)>& append, Done done);
    void askOwner();
    void readAll();
    void lost();
    void changed();
    // The agent's properties as they now stand; the menu's view follows.
    void update(AgentProperties properties);
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onOwner(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onAll(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onPropertiesChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onReply(sd_bus_message* message, void* userdata, sd_bus_error* error);

    sd_bus* bus_;
    AgentProperties properties_;
    AgentView view_;
    std::string owner_;  // the agent's unique name; empty when none
    sd_bus_slot* ownerMatch_ = nullptr;
    sd_bus_slot* propertiesMatch_ = nullptr;
    sd_bus_slot* ownerCall_ = nullptr;
    sd_bus_slot* allCall_ = nullptr;
    std::list<std::unique_ptr<Pending>> pending_;
    std::function<void()> changed_;
};

}  // namespace orvano
