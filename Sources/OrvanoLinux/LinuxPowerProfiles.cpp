#include <systemd/sd-bus.h>

#include <array>
#include <cstdint>

#include "OrvanoLinux/LinuxPowerProfiles.hpp"

namespace orvano {

namespace {

struct Service {
    const char* name;
    const char* path;
    const char* interface;
};

// Tried in this order; the first that answers is used.
constexpr std::array<Service, 2> services{{
    {"net.hadess.PowerProfiles", "/net/hadess/PowerProfiles", "net.hadess.PowerProfiles"},
    {"org.freedesktop.UPower.PowerProfiles", "/org/freedesktop/UPower/PowerProfiles",
     "org.freedesktop.UPower.PowerProfiles"},
}};

constexpr const char* propertyName = "ActiveProfile";

std::uint64_t timeoutMicroseconds() {
    return static_cast<std::uint64_t>(LinuxPowerProfiles::callTimeoutSeconds * 1e6);
}

// A system-bus connection closed when it goes out of scope.
class Bus {
  public:
    Bus() {
        if (sd_bus_open_system(&bus_) < 0) {
            bus_ = nullptr;
        }
    }
    ~Bus() { sd_bus_flush_close_unref(bus_); }
    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;
    sd_bus* get() const { return bus_; }

  private:
    sd_bus* bus_ = nullptr;
};

// org.freedesktop.DBus.Properties.Get or Set with our own time-out (the
// library's convenience calls wait 25 s).
sd_bus_message* propertiesCall(sd_bus* bus, const Service& service, const char* method) {
    sd_bus_message* call = nullptr;
    if (sd_bus_message_new_method_call(bus, &call, service.name, service.path,
                                       "org.freedesktop.DBus.Properties", method) < 0) {
        return nullptr;
    }
    if (sd_bus_message_append(call, "ss", service.interface, propertyName) < 0) {
        sd_bus_message_unref(call);
        return nullptr;
    }
    return call;
}

std::optional<std::string> readProfile(sd_bus* bus, const Service& service) {
    sd_bus_message* call = propertiesCall(bus, service, "Get");
    if (!call) {
        return std::nullopt;
    }
    sd_bus_message* reply = nullptr;
    sd_bus_error error{};  // all zero: SD_BUS_ERROR_NULL
    std::optional<std::string> profile;
    if (sd_bus_call(bus, call, timeoutMicroseconds(), &error, &reply) >= 0) {
        const char* text = nullptr;
        if (sd_bus_message_enter_container(reply, 'v', "s") > 0 &&
            sd_bus_message_read(reply, "s", &text) > 0 && text) {
            profile = text;
        }
    }
    sd_bus_error_free(&error);
    sd_bus_message_unref(reply);
    sd_bus_message_unref(call);
    return profile;
}

bool writeProfile(sd_bus* bus, const Service& service, const std::string& profile) {
    sd_bus_message* call = propertiesCall(bus, service, "Set");
    if (!call) {
        return false;
    }
    sd_bus_error error{};  // all zero: SD_BUS_ERROR_NULL
    bool ok = sd_bus_message_append(call, "v", "s", profile.c_str()) >= 0 &&
              sd_bus_call(bus, call, timeoutMicroseconds(), &error, nullptr) >= 0;
    sd_bus_error_free(&error);
    sd_bus_message_unref(call);
    return ok;
}

}  // namespace

std::optional<std::string> LinuxPowerProfiles::activeProfile() {
    Bus bus;
    if (!bus.get()) {
        return std::nullopt;  // no system bus: nothing to read, and nothing wrong
    }
    for (const auto& service : services) {
        if (auto profile = readProfile(bus.get(), service)) {
            return profile;
        }
    }
    return std::nullopt;
}

bool LinuxPowerProfiles::setActiveProfile(const std::string& profile) {
    Bus bus;
    if (!bus.get()) {
        return false;
    }
    // Written to the first daemon that can be read, so a name that answers
    // reads never gets its write sent elsewhere.
    for (const auto& service : services) {
        if (readProfile(bus.get(), service)) {
            return writeProfile(bus.get(), service, profile);
        }
    }
    return false;
}

}  // namespace orvano
