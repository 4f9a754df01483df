/*
 * Follows the agent's bus name and properties without blocking, and sends the menu's change calls.
 * The constructor adds two signal matches, then asks GetNameOwner. An owner found by that reply or
 * by NameOwnerChanged gets a GetAll, whose answer replaces properties_; later PropertiesChanged
 * signals from that owner patch them. update() turns the properties into the view and calls
 * changed_ only when the view differs, while lost() resets both. owner_ and allCall_ are shared
 * across the callbacks: a non-null allCall_ means a full read is on the way and signals wait for
 * it. Change calls are held in pending_ until onReply removes them.
 */
#include "OrvanoSession/AgentBus.hpp"

#include <cstring>
#include <string_view>

#include "OrvanoSession/BusGuard.hpp"

namespace orvano {

namespace {

// arg0 lets the daemon filter by name; onOwnerChanged still checks the name and that the bus
// driver sent it.
const char* const ownerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.orvano.Agent1'";
// The rule's sender is the well-known name; onPropertiesChanged also compares the sender with the
// unique name in owner_.
const char* const propertiesRule =
    "type='signal',sender='org.orvano.Agent1',path='/org/orvano/Agent1',"
    "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "arg0='org.orvano.Agent1'";

// An error's sentence and name as the menu keeps them.
constexpr std::size_t maxErrorBytes = 300;

std::string cut(const char* text, std::size_t maxBytes) {
    // A null text becomes an empty string, so missing error fields read as "".
    return boundedText(text != nullptr ? std::string_view(text) : std::string_view(), maxBytes);
}

// What the menu shows of the agent's properties.
AgentView viewOf(const AgentProperties& properties) {
    AgentView view;
    // Every view built from properties is marked reachable; lost() replaces it with a default
    // AgentView.
    view.reachable = true;
    view.limit = properties.settings.limit;
    view.limitInForce = properties.limitInForce;
    view.percent = properties.percent;
    view.pluggedIn = properties.pluggedIn;
    view.helperStatus = properties.helperStatus;
    view.reason = properties.reason;
    view.session = properties.session;
    view.managedSettings = properties.managedSettings;
    return view;
}

}  // namespace

AgentBus::AgentBus(sd_bus* bus) : bus_(bus) {
    // With no bus, nothing is matched or asked: the view stays default and call() refuses every
    // change.
    if (bus_ == nullptr) {
        return;
    }
    // The matches go first: the driver handles our messages in order, so no
    // owner change between the question and its answer is missed.
    sd_bus_add_match_async(bus_, &ownerMatch_, ownerRule, onOwnerChanged, nullptr, this);
    sd_bus_add_match_async(bus_, &propertiesMatch_, propertiesRule, onPropertiesChanged, nullptr,
                           this);
    askOwner();
}

AgentBus::~AgentBus() {
    // Dropping each slot detaches its callback, so no reply or signal reaches this object after
    // destruction.
    for (auto& pending : pending_) {
        sd_bus_slot_unref(pending->slot);
    }
    sd_bus_slot_unref(allCall_);
    sd_bus_slot_unref(ownerCall_);
    sd_bus_slot_unref(propertiesMatch_);
    sd_bus_slot_unref(ownerMatch_);
}

void AgentBus::askOwner() {
    // sd_bus_slot_unref returns null, so an unanswered earlier query is dropped and the field is
    // cleared in one step.
    ownerCall_ = sd_bus_slot_unref(ownerCall_);
    sd_bus_message* m = nullptr;
    // If building the message fails, nothing is sent and the owner can then only be learned from
    // NameOwnerChanged.
    if (sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetNameOwner") >= 0 &&
        sd_bus_message_append(m, "s", busName) >= 0) {
        sd_bus_call_async(bus_, &ownerCall_, m, onOwner, this, quickCallMicroseconds);
    }
    sd_bus_message_unref(m);
}

void AgentBus::readAll() {
    // A newer read replaces one still unanswered, so a late answer for an older owner never
    // arrives.
    allCall_ = sd_bus_slot_unref(allCall_);
    sd_bus_message* m = nullptr;
    // Asked of the owner itself, so the answer is the one whose signals we
    // follow.
    if (sd_bus_message_new_method_call(bus_, &m, owner_.c_str(), objectPath,
                                       "org.freedesktop.DBus.Properties", "GetAll") >= 0 &&
        sd_bus_message_append(m, "s", interface) >= 0) {
        sd_bus_call_async(bus_, &allCall_, m, onAll, this, quickCallMicroseconds);
    }
    sd_bus_message_unref(m);
}

void AgentBus::lost() {
    // Dropping allCall_ keeps a read aimed at the vanished owner from landing after the reset.
    owner_.clear();
    allCall_ = sd_bus_slot_unref(allCall_);
    properties_ = AgentProperties{};
    // changed() runs only when the view was reachable, so repeated losses notify once.
    if (view_.reachable) {
        view_ = AgentView{};
        changed();
    }
}

void AgentBus::changed() {
    if (changed_) {
        changed_();
    }
}

int AgentBus::onOwnerChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<AgentBus*>(userdata);
    const char* name = nullptr;
    const char* before = nullptr;
    const char* after = nullptr;
    // A peer's forged signal, an unreadable body or another name is ignored.
    if (!fromBusDriver(m) || sd_bus_message_read(m, "sss", &name, &before, &after) < 0 ||
        std::strcmp(name, busName) != 0) {
        return 0;
    }
    // An empty new owner means the name was released. Otherwise the new owner is read in full;
    // until GetAll answers, the old view stays.
    if (after[0] == '\0') {
        self->lost();
    } else {
        self->owner_ = after;
        self->readAll();
    }
    return 0;
}

int AgentBus::onOwner(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<AgentBus*>(userdata);
    // The call has been answered, so its slot is released and the field cleared before anything
    // else.
    self->ownerCall_ = sd_bus_slot_unref(self->ownerCall_);
    const char* owner = nullptr;
    // An error here is the usual NameHasNoOwner: no agent yet. Its arrival
    // comes as NameOwnerChanged.
    if (sd_bus_message_is_method_error(m, nullptr) || sd_bus_message_read(m, "s", &owner) < 0 ||
        owner[0] != ':') {
        self->lost();
        return 0;
    }
    self->owner_ = owner;
    self->readAll();
    return 0;
}

int AgentBus::onAll(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<AgentBus*>(userdata);
    // Clearing allCall_ also lets PropertiesChanged signals through again.
    self->allCall_ = sd_bus_slot_unref(self->allCall_);
    AgentProperties properties;
    // A failed or unreadable GetAll counts as losing the agent.
    if (sd_bus_message_is_method_error(m, nullptr) || readAgentProperties(m, properties) < 0) {
        self->lost();
        return 0;
    }
    self->update(std::move(properties));
    return 0;
}

int AgentBus::onPropertiesChanged(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* self = static_cast<AgentBus*>(userdata);
    const char* sender = sd_bus_message_get_sender(m);
    if (self->owner_.empty() || sender == nullptr || self->owner_ != sender ||
        self->allCall_ != nullptr) {
        // Not the agent; or its full answer is on the way and supersedes this.
        return 0;
    }
    const char* name = nullptr;
    // The signal carries only changed properties, so it patches a copy of the current ones; the
    // copy is dropped if reading fails.
    AgentProperties properties = self->properties_;
    if (sd_bus_message_read(m, "s", &name) < 0 || readAgentProperties(m, properties) < 0) {
        return 0;
    }
    // A property named as invalidated has to be asked for.
    if (sd_bus_message_enter_container(m, 'a', "s") > 0 && sd_bus_message_read(m, "s", &name) > 0) {
        self->readAll();
        return 0;
    }
    self->update(std::move(properties));
    return 0;
}

void AgentBus::update(AgentProperties properties) {
    // properties_ is always stored; only the derived view decides whether changed() runs.
    properties_ = std::move(properties);
    AgentView view = viewOf(properties_);
    if (view != view_) {
        view_ = std::move(view);
        changed();
    }
}

bool AgentBus::call(const char* method, const std::function<int(sd_bus_message*)>& append,
                    Done done) {
    // When refused here, done is never called, as AgentLink promises. Example: with maxPending at
    // 4, a fifth unanswered call is refused.
    if (bus_ == nullptr || pending_.size() >= maxPending) {
        return false;
    }
    // Each Pending lives on the heap inside pending_, so its address, passed to onReply as
    // userdata, stays valid until onReply erases it.
    auto pending = std::make_unique<Pending>();
    pending->self = this;
    pending->done = std::move(done);
    sd_bus_message* m = nullptr;
    int r = sd_bus_message_new_method_call(bus_, &m, busName, objectPath, interface, method);
    if (r >= 0 && append) {
        r = append(m);
    }
    if (r >= 0) {
        // polkit may ask the user for a password before the agent answers.
        r = sd_bus_message_set_allow_interactive_authorization(m, 1);
    }
    if (r >= 0) {
        // A stopped agent is the administrator's choice: never started by a call.
        r = sd_bus_message_set_auto_start(m, 0);
    }
    if (r >= 0) {
        r = sd_bus_call_async(bus_, &pending->slot, m, onReply, pending.get(),
                              changeCallMicroseconds);
    }
    sd_bus_message_unref(m);
    // On failure the Pending is destroyed here and its done is discarded without being called.
    if (r < 0) {
        return false;
    }
    pending_.push_back(std::move(pending));
    return true;
}

int AgentBus::onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    AgentBus* self = pending->self;
    // A reply that is not an error leaves the default Status, which done receives as it is.
    Status status;
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(m);
        std::string sentence =
            cut(error != nullptr && error->message != nullptr ? error->message : "", maxErrorBytes);
        // An error without a message gets a sentence built from its name, cut to 100 bytes; the
        // name itself is kept up to 255.
        if (sentence.empty()) {
            sentence = "The agent refused: " +
                       cut(error != nullptr && error->name != nullptr ? error->name : "", 100);
        }
        status = Error{std::move(sentence), sd_bus_message_get_errno(m),
                       cut(error != nullptr && error->name != nullptr ? error->name : "", 255)};
    }
    // done is moved out before erasing, because erasing destroys the Pending that holds it. It
    // runs after the erase, so done can start a new call and find room.
    Done done = std::move(pending->done);
    for (auto it = self->pending_.begin(); it != self->pending_.end(); ++it) {
        if (it->get() == pending) {
            sd_bus_slot_unref((*it)->slot);
            self->pending_.erase(it);
            break;
        }
    }
    if (done) {
        done(status);
    }
    return 0;
}

bool AgentBus::setLimit(std::int64_t limit, Done done) {
    return call(
        "Set",
        [limit](sd_bus_message* m) {
            // A one-entry a{sv}: "limit" as a 64-bit integer variant.
            return sd_bus_message_append(m, "a{sv}", 1, "limit", "x", limit);
        },
        std::move(done));
}

bool AgentBus::startTopUp(Done done) {
    return call("StartTopUp", nullptr, std::move(done));
}

bool AgentBus::startCalibration(Done done) {
    return call("StartCalibration", nullptr, std::move(done));
}

bool AgentBus::cancelSession(Done done) {
    return call("CancelSession", nullptr, std::move(done));
}

}  // namespace orvano
