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

void nothing() {}

}  // namespace

LinuxPowerSource::LinuxPowerSource(sd_event* event, Env& env, std::string logPrefix)
    : event_(event), env_(env), logPrefix_(std::move(logPrefix)) {}

LinuxPowerSource::~LinuxPowerSource() {
    sd_device_monitor_unref(monitor_);
    sd_bus_slot_unref(sleepSignal_);
    sd_bus_flush_close_unref(bus_);
    releaseSleepLock();
}

void LinuxPowerSource::start(Deliver deliver) {
    deliver_ = std::move(deliver);

    std::string reason;
    int result = sd_bus_open_system(&bus_);
    if (result < 0) {
        bus_ = nullptr;
        reason = std::string("no system bus (") + std::strerror(-result) + ")";
    } else if ((result = sd_bus_attach_event(bus_, event_, SD_EVENT_PRIORITY_NORMAL)) < 0 ||
               (result = sd_bus_match_signal(bus_, &sleepSignal_, logind, logindPath, logindManager,
                                             "PrepareForSleep",
                                             &LinuxPowerSource::onPrepareForSleep, this)) < 0) {
        reason = std::string("can't follow logind (") + std::strerror(-result) + ")";
    } else {
        takeSleepLock(reason);
    }
    if (!reason.empty()) {
        env_.log(logPrefix_ + "sleep preparation is unavailable: " + reason);
    }

    if ((result = sd_device_monitor_new(&monitor_)) < 0 ||
        (result = sd_device_monitor_filter_add_match_subsystem_devtype(monitor_, "power_supply",
                                                                       nullptr)) < 0 ||
        (result = sd_device_monitor_attach_event(monitor_, event_)) < 0 ||
        (result = sd_device_monitor_start(monitor_, &LinuxPowerSource::onDevice, this)) < 0) {
        env_.log(logPrefix_ + std::string("power-source notifications are unavailable: ") +
                 std::strerror(-result));
        monitor_ = sd_device_monitor_unref(monitor_);
    }
}

bool LinuxPowerSource::takeSleepLock(std::string& reason) {
    if (sleepLock_ >= 0) {
        return true;
    }
    sd_bus_error error = SD_BUS_ERROR_NULL;
    sd_bus_message* reply = nullptr;
    int result = sd_bus_call_method(bus_, logind, logindPath, logindManager, "Inhibit", &error,
                                    &reply, "ssss", "sleep", "Orvano",
                                    "Preparing battery charging for sleep", "delay");
    int fd = -1;
    if (result >= 0) {
        result = sd_bus_message_read(reply, "h", &fd);
    }
    if (result >= 0) {
        // The descriptor belongs to the reply; keep a copy of our own.
        sleepLock_ = fcntl(fd, F_DUPFD_CLOEXEC, 3);
    }
    if (sleepLock_ < 0) {
        reason = std::string("no logind sleep inhibitor (") +
                 (error.message ? error.message : std::strerror(result < 0 ? -result : errno)) +
                 ")";
    }
    sd_bus_message_unref(reply);
    sd_bus_error_free(&error);
    return sleepLock_ >= 0;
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
    if (sd_bus_message_read(message, "b", &sleeping) < 0) {
        return 0;
    }
    if (sleeping) {
        self->deliver_(PowerMessage::willSleep, [self] { self->releaseSleepLock(); });
    } else {
        std::string reason;
        if (!self->takeSleepLock(reason)) {
            self->env_.log(self->logPrefix_ + "sleep preparation is unavailable: " + reason);
        }
        self->deliver_(PowerMessage::hasPoweredOn, nothing);
    }
    return 0;
}

int LinuxPowerSource::onDevice(sd_device_monitor*, sd_device*, void* userdata) {
    auto* self = static_cast<LinuxPowerSource*>(userdata);
    self->deliver_(PowerMessage::powerSourceChanged, nothing);
    return 0;
}

}  // namespace orvano
