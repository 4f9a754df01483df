/*
 * Reports sleep, wake and power-supply changes to the `deliver_` callback from the sd-event loop
 * that `start` attaches to. `start` opens the system bus, first follows who owns logind's name and
 * then subscribes to PrepareForSleep, and takes the first delay lock with a blocking call; after
 * wake, the lock is asked for again with an asynchronous call. `logindOwner_` is shared by the
 * signal handlers: `onOwnerChanged` keeps it current, and `onPrepareForSleep` accepts only
 * broadcasts from it. Kernel power_supply uevents come in through a separate sd-device monitor,
 * which does not depend on the bus.
 */
#include "OrvanoLinux/LinuxPowerSource.hpp"

#include <fcntl.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-device.h>
#include <systemd/sd-event.h>
#include <unistd.h>

#include <cstring>

namespace orvano {

namespace {

const char* const logind = "org.freedesktop.login1";
const char* const logindPath = "/org/freedesktop/login1";
const char* const logindManager = "org.freedesktop.login1.Manager";
const char* const busDriver = "org.freedesktop.DBus";

// The bus driver's announcements about logind's name only; the driver's name
// can't be owned by a client, so its sender field can't be forged.
const char* const ownerMatch =
    "type='signal',sender='org.freedesktop.DBus',path='/org/freedesktop/DBus',"
    "interface='org.freedesktop.DBus',member='NameOwnerChanged',arg0='org.freedesktop.login1'";

// Acknowledgement passed with messages that need no follow-up.
void nothing() {}

// An empty `sender` never matches, so until logind's owner is known no signal counts as coming
// from it.
bool isBroadcastFrom(sd_bus_message* message, const std::string& sender) {
    const char* from = sd_bus_message_get_sender(message);
    return sd_bus_message_get_destination(message) == nullptr && from != nullptr &&
           !sender.empty() && sender == from;
}

// Prefers the bus error's own text; otherwise uses the negative errno result, or EIO when the
// result isn't negative. For example, a result of -13 gives the text for EACCES.
std::string reasonOf(const sd_bus_error* error, int result) {
    if (error != nullptr && error->message != nullptr) {
        return error->message;
    }
    return std::strerror(result < 0 ? -result : EIO);
}

// Builds an Inhibit("sleep", …, "delay") call and returns null if building it fails; both the
// blocking and the asynchronous path send it.
sd_bus_message* newInhibitCall(sd_bus* bus) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, logind, logindPath, logindManager, "Inhibit") <
            0 ||
        sd_bus_message_append(call, "ssss", "sleep", "Orvano",
                              "Preparing battery charging for sleep", "delay") < 0) {
        // Unref returns null, so a half-built message is freed and null is returned in a single
        // step.
        return sd_bus_message_unref(call);
    }
    return call;
}

}  // namespace

LinuxPowerSource::LinuxPowerSource(sd_event* event, Env& env, std::string logPrefix)
    : event_(event), env_(env), logPrefix_(std::move(logPrefix)) {}

// Slots are dropped before the bus is closed, so no callback, including a pending Inhibit reply,
// can reach this object after it is gone; the lock is closed last.
LinuxPowerSource::~LinuxPowerSource() {
    sd_device_monitor_unref(monitor_);
    sd_bus_slot_unref(lockRequest_);
    sd_bus_slot_unref(ownerSignal_);
    sd_bus_slot_unref(sleepSignal_);
    sd_bus_flush_close_unref(bus_);
    releaseSleepLock();
}

void LinuxPowerSource::start(Deliver deliver) {
    deliver_ = std::move(deliver);

    // 1. The system bus, every call on it bounded by callTimeout.
    // 2. Follow logind's owner (the match first, so no change is missed
    //    between the question and the answer), then subscribe to its signal.
    // 3. Take the first sleep lock, waiting at most callTimeout.
    std::string reason;
    // On failure `bus_` stays null, and `requestSleepLock` checks for that before using it.
    int result = sd_bus_open_system(&bus_);
    if (result < 0) {
        bus_ = nullptr;
        reason = std::string("no system bus (") + std::strerror(-result) + ")";
    } else if ((result = sd_bus_set_method_call_timeout(bus_, callTimeout)) < 0 ||
               (result = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL)) < 0 ||
               (result = sd_bus_add_match(bus_, &ownerSignal_, ownerMatch,
                                          &LinuxPowerSource::onOwnerChanged, this)) < 0 ||
               (result = sd_bus_match_signal(bus_, &sleepSignal_, logind, logindPath, logindManager,
                                             "PrepareForSleep",
                                             &LinuxPowerSource::onPrepareForSleep, this)) < 0) {
        reason = std::string("can't follow logind (") + std::strerror(-result) + ")";
    } else {
        // Asked only after both matches are in place, so an owner change that arrives between the
        // question and the answer is still seen.
        askLogindOwner();
        takeSleepLock(reason);
    }
    if (!reason.empty()) {
        env_.log(logPrefix_ + "sleep preparation is unavailable: " + reason);
    }

    // Runs even without a bus, so power-source changes are still delivered when sleep preparation
    // is unavailable.
    if ((result = sd_device_monitor_new(&monitor_)) < 0 ||
        (result = sd_device_monitor_filter_add_match_subsystem_devtype(monitor_, "power_supply",
                                                                       nullptr)) < 0 ||
        (result = sd_device_monitor_attach_event(monitor_, event_)) < 0 ||
        (result = sd_device_monitor_start(monitor_, &LinuxPowerSource::onDevice, this)) < 0) {
        env_.log(logPrefix_ + std::string("power-source notifications are unavailable: ") +
                 std::strerror(-result));
        // Unref returns null, which clears `monitor_` so the destructor doesn't release it a
        // second time.
        monitor_ = sd_device_monitor_unref(monitor_);
    }
}

void LinuxPowerSource::askLogindOwner() {
    sd_bus_error error{};  // all zero: SD_BUS_ERROR_NULL
    sd_bus_message* reply = nullptr;
    const char* owner = nullptr;
    // No owner (logind not running yet) is an error reply: the name stays
    // empty until NameOwnerChanged names one.
    if (sd_bus_call_method(bus_, busDriver, "/org/freedesktop/DBus", busDriver, "GetNameOwner",
                           &error, &reply, "s", logind) >= 0 &&
        sd_bus_message_read(reply, "s", &owner) >= 0 && owner != nullptr) {
        // `owner` points into `reply` and is copied here, before the reply is unreferenced below.
        logindOwner_ = owner;
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
}

bool LinuxPowerSource::fromLogind(sd_bus_message* message) const {
    return isBroadcastFrom(message, logindOwner_);
}

bool LinuxPowerSource::takeSleepLock(std::string& reason) {
    if (sleepLock_ >= 0) {
        return true;
    }
    sd_bus_error error{};  // all zero: SD_BUS_ERROR_NULL
    sd_bus_message* reply = nullptr;
    sd_bus_message* call = newInhibitCall(bus_);
    // A call that could not be built is reported as -ENOMEM through the same reason path.
    int result = call ? sd_bus_call(bus_, call, callTimeout, &error, &reply) : -ENOMEM;
    if (result >= 0) {
        keepSleepLock(reply);
    }
    if (sleepLock_ < 0) {
        reason = "no logind sleep inhibitor (" + reasonOf(&error, result) + ")";
    }
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    sd_bus_error_free(&error);
    return sleepLock_ >= 0;
}

void LinuxPowerSource::requestSleepLock() {
    // Allows at most one request at a time: it does nothing while a lock is held, while an Inhibit
    // call is under way, or when there is no bus.
    if (sleepLock_ >= 0 || lockRequest_ != nullptr || bus_ == nullptr) {
        return;
    }
    sd_bus_message* call = newInhibitCall(bus_);
    int result = call ? sd_bus_call_async(bus_, &lockRequest_, call, &LinuxPowerSource::onSleepLock,
                                          this, callTimeout)
                      : -ENOMEM;
    sd_bus_message_unref(call);
    if (result < 0) {
        lockRequest_ = nullptr;
        env_.log(logPrefix_ + "sleep preparation is unavailable: no logind sleep inhibitor (" +
                 reasonOf(nullptr, result) + ")");
    }
}

int LinuxPowerSource::onSleepLock(sd_bus_message* reply, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LinuxPowerSource*>(userdata);
    // Clears the finished request first, so a later wake or owner change may ask again.
    self->lockRequest_ = sd_bus_slot_unref(self->lockRequest_);
    const sd_bus_error* error = sd_bus_message_get_error(reply);
    if (error == nullptr) {
        self->keepSleepLock(reply);
    }
    if (self->sleepLock_ < 0) {
        self->env_.log(self->logPrefix_ +
                       "sleep preparation is unavailable: no logind sleep inhibitor (" +
                       reasonOf(error, -EIO) + ")");
    }
    return 0;
}

void LinuxPowerSource::keepSleepLock(sd_bus_message* reply) {
    int fd = -1;
    // Reads only while no lock is held, so a second reply never leaks a descriptor over the first.
    if (sleepLock_ < 0 && sd_bus_message_read(reply, "h", &fd) >= 0) {
        // The descriptor belongs to the reply; keep a copy of our own.
        sleepLock_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
}

void LinuxPowerSource::releaseSleepLock() {
    if (sleepLock_ >= 0) {
        close(sleepLock_);
        sleepLock_ = -1;
    }
}

int LinuxPowerSource::onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LinuxPowerSource*>(userdata);
    int sleeping = 0;
    if (!self->fromLogind(message) || sd_bus_message_read(message, "b", &sleeping) < 0) {
        return 0;
    }
    if (sleeping) {
        // The lock is released only when the receiver acknowledges willSleep, which lets logind go
        // on with the sleep.
        self->deliver_(PowerMessage::willSleep, [self] { self->releaseSleepLock(); });
    } else {
        self->requestSleepLock();
        self->deliver_(PowerMessage::hasPoweredOn, nothing);
    }
    return 0;
}

int LinuxPowerSource::onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error*) {
    auto* self = static_cast<LinuxPowerSource*>(userdata);
    const char *name = nullptr, *previous = nullptr, *owner = nullptr;
    if (!isBroadcastFrom(message, busDriver) ||
        sd_bus_message_read(message, "sss", &name, &previous, &owner) < 0 ||
        std::strcmp(name, logind) != 0) {
        return 0;
    }
    // A repeated announcement of the same owner neither drops nor asks for a lock.
    if (self->logindOwner_ == owner) {
        return 0;
    }
    // A lock from a logind that has gone holds nothing back any more; the new
    // one is asked for a fresh lock.
    self->logindOwner_ = owner;
    self->releaseSleepLock();
    // An empty new owner means logind's name was released; no request is sent until a new owner
    // appears.
    if (!self->logindOwner_.empty()) {
        self->requestSleepLock();
    }
    return 0;
}

// Every power_supply uevent is delivered as a separate powerSourceChanged, without merging or
// filtering by device.
int LinuxPowerSource::onDevice(sd_device_monitor*, sd_device*, void* userdata) {
    auto* self = static_cast<LinuxPowerSource*>(userdata);
    self->deliver_(PowerMessage::powerSourceChanged, nothing);
    return 0;
}

}  // namespace orvano
