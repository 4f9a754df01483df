#include "OrvanoSession/AgentBus.hpp"

#include <cstring>
#include <string_view>

#include "OrvanoSession/BusGuard.hpp"

namespace orvano {

namespace {

// What one properties message may make us keep; the bus bounds a message to
// 128 MiB, far more than a menu needs.
constexpr int maxEntries = 64;
constexpr std::size_t maxTextBytes = 1024;
constexpr std::size_t maxWordBytes = 64;
constexpr std::size_t maxManaged = 16;
constexpr std::size_t maxErrorBytes = 300;

const char* const ownerRule =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.orvano.Agent1'";
const char* const propertiesRule =
    "type='signal',sender='org.orvano.Agent1',path='/org/orvano/Agent1',"
    "interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
    "arg0='org.orvano.Agent1'";

std::string cut(const char* text, std::size_t maxBytes) {
    return boundedText(text != nullptr ? std::string_view(text) : std::string_view(), maxBytes);
}

// Reads the variant the message is at into `view` when `key` is a property
// the menu uses and the variant has its type; skips it otherwise.
int readProperty(sd_bus_message* m, std::string_view key, AgentView& view) {
    char type = 0;
    const char* contents = nullptr;
    int r = sd_bus_message_peek_type(m, &type, &contents);
    if (r <= 0 || type != SD_BUS_TYPE_VARIANT || contents == nullptr) {
        return r < 0 ? r : -EBADMSG;
    }
    const std::string_view signature = contents;
    auto integer = [&](std::int64_t& field) {
        std::int64_t value = 0;
        int read = sd_bus_message_read(m, "v", "x", &value);
        if (read >= 0) {
            field = value;
        }
        return read;
    };
    auto text = [&](std::string& field, std::size_t maxBytes) {
        const char* value = nullptr;
        int read = sd_bus_message_read(m, "v", "s", &value);
        if (read >= 0) {
            field = cut(value, maxBytes);
        }
        return read;
    };
    if (signature == "x" && key == "Limit") {
        return integer(view.limit);
    }
    if (signature == "x" && key == "LimitInForce") {
        return integer(view.limitInForce);
    }
    if (signature == "x" && key == "Percent") {
        return integer(view.percent);
    }
    if (signature == "s" && key == "Reason") {
        return text(view.reason, maxTextBytes);
    }
    if (signature == "s" && key == "HelperStatus") {
        return text(view.helperStatus, maxWordBytes);
    }
    if (signature == "s" && key == "Session") {
        return text(view.session, maxWordBytes);
    }
    if (signature == "b" && key == "PluggedIn") {
        int value = 0;
        r = sd_bus_message_read(m, "v", "b", &value);
        view.pluggedIn = value != 0;
        return r;
    }
    if (signature == "as" && key == "ManagedSettings") {
        std::vector<std::string> keys;
        if ((r = sd_bus_message_enter_container(m, 'v', "as")) < 0 ||
            (r = sd_bus_message_enter_container(m, 'a', "s")) < 0) {
            return r;
        }
        const char* item = nullptr;
        while ((r = sd_bus_message_read(m, "s", &item)) > 0) {
            if (keys.size() < maxManaged) {
                keys.push_back(cut(item, maxWordBytes));
            }
        }
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0 ||
            (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
        view.managedSettings = std::move(keys);
        return 1;
    }
    return sd_bus_message_skip(m, "v");
}

}  // namespace

int readAgentProperties(sd_bus_message* m, AgentView& view) {
    int r = sd_bus_message_enter_container(m, 'a', "{sv}");
    if (r < 0) {
        return r;
    }
    for (int entries = 0; (r = sd_bus_message_enter_container(m, 'e', "sv")) > 0; ++entries) {
        const char* key = nullptr;
        if ((r = sd_bus_message_read(m, "s", &key)) < 0) {
            return r;
        }
        r = entries < maxEntries ? readProperty(m, key, view) : sd_bus_message_skip(m, "v");
        if (r < 0 || (r = sd_bus_message_exit_container(m)) < 0) {
            return r;
        }
    }
    return r < 0 ? r : sd_bus_message_exit_container(m);
}

AgentBus::AgentBus(sd_bus* bus) : bus_(bus) {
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
    for (auto& pending : pending_) {
        sd_bus_slot_unref(pending->slot);
    }
    sd_bus_slot_unref(allCall_);
    sd_bus_slot_unref(ownerCall_);
    sd_bus_slot_unref(propertiesMatch_);
    sd_bus_slot_unref(ownerMatch_);
}

void AgentBus::askOwner() {
    ownerCall_ = sd_bus_slot_unref(ownerCall_);
    sd_bus_message* m = nullptr;
    if (sd_bus_message_new_method_call(bus_, &m, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                       "org.freedesktop.DBus", "GetNameOwner") >= 0 &&
        sd_bus_message_append(m, "s", busName) >= 0) {
        sd_bus_call_async(bus_, &ownerCall_, m, onOwner, this, quickCallMicroseconds);
    }
    sd_bus_message_unref(m);
}

void AgentBus::readAll() {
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
    owner_.clear();
    allCall_ = sd_bus_slot_unref(allCall_);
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
    if (!fromBusDriver(m) || sd_bus_message_read(m, "sss", &name, &before, &after) < 0 ||
        std::strcmp(name, busName) != 0) {
        return 0;
    }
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
    self->allCall_ = sd_bus_slot_unref(self->allCall_);
    AgentView view;
    if (sd_bus_message_is_method_error(m, nullptr) || readAgentProperties(m, view) < 0) {
        self->lost();
        return 0;
    }
    view.reachable = true;
    if (view != self->view_) {
        self->view_ = std::move(view);
        self->changed();
    }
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
    AgentView view = self->view_;
    if (sd_bus_message_read(m, "s", &name) < 0 || readAgentProperties(m, view) < 0) {
        return 0;
    }
    // A property named as invalidated has to be asked for.
    if (sd_bus_message_enter_container(m, 'a', "s") > 0 && sd_bus_message_read(m, "s", &name) > 0) {
        self->readAll();
        return 0;
    }
    if (view != self->view_) {
        self->view_ = std::move(view);
        self->changed();
    }
    return 0;
}

bool AgentBus::call(const char* method, const std::function<int(sd_bus_message*)>& append,
                    Done done) {
    if (bus_ == nullptr || pending_.size() >= maxPending) {
        return false;
    }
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
        r = sd_bus_call_async(bus_, &pending->slot, m, onReply, pending.get(),
                              changeCallMicroseconds);
    }
    sd_bus_message_unref(m);
    if (r < 0) {
        return false;
    }
    pending_.push_back(std::move(pending));
    return true;
}

int AgentBus::onReply(sd_bus_message* m, void* userdata, sd_bus_error*) {
    auto* pending = static_cast<Pending*>(userdata);
    AgentBus* self = pending->self;
    Status status;
    if (sd_bus_message_is_method_error(m, nullptr)) {
        const sd_bus_error* error = sd_bus_message_get_error(m);
        std::string sentence =
            cut(error != nullptr && error->message != nullptr ? error->message : "", maxErrorBytes);
        if (sentence.empty()) {
            sentence = "The agent refused: " +
                       cut(error != nullptr && error->name != nullptr ? error->name : "", 100);
        }
        status = Error{std::move(sentence), sd_bus_message_get_errno(m)};
    }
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
