#pragma once

// Sleep, wake and power-source notifications on Linux.
//
// Sleep: systemd-logind's PrepareForSleep signal on the system bus. The helper
// holds a "delay" sleep inhibitor lock from start-up on; PrepareForSleep(true)
// is delivered as willSleep, and its acknowledgement releases the lock, which
// lets logind go on with the sleep (it waits for the lock up to its
// InhibitDelayMaxSec). PrepareForSleep(false) means the system woke: the lock
// is taken again for the next sleep and hasPoweredOn is delivered.
// Power sources: kernel uevents of the power_supply subsystem (adapters and
// batteries appearing, going or changing), through an sd-device monitor.
//
// Trust: any local process may send a signal to the helper's connection, and
// the bus lets a unicast signal through a match that names logind as sender.
// So a signal counts only when it is a broadcast (no destination) sent by the
// connection that owns logind's name right now. That owner is asked for once
// at start and then followed through the bus driver's NameOwnerChanged
// (itself trusted only as a broadcast from the driver), so the check is one
// string comparison per message.
//
// Blocking: every bus call has a 2 s time-out. Only start-up calls wait (once,
// before the loop runs); the lock taken again after wake is asked for
// asynchronously, at most one request at a time, so a slow or hostile bus
// never stalls the loop.
//
// Without a system bus or logind the helper still runs; it logs one line that
// sleep preparation is unavailable. All of this lives on the main loop's
// thread, attached to its sd-event object.

#include <cstdint>
#include <string>

#include "OrvanoCore/Env.hpp"
#include "OrvanoLinux/PowerEvents.hpp"

#include <systemd/sd-bus.h>
#include <systemd/sd-device.h>
#include <systemd/sd-event.h>

namespace orvano {

class LinuxPowerSource final : public PowerEventSource {
  public:
    // Microseconds any bus call may take.
    static constexpr std::uint64_t callTimeout = 2'000'000;

    // `logPrefix` begins each log line: the helper's or the agent's.
    LinuxPowerSource(sd_event* event, Env& env, std::string logPrefix = "Orvano helper: ");
    ~LinuxPowerSource() override;
    LinuxPowerSource(const LinuxPowerSource&) = delete;
    LinuxPowerSource& operator=(const LinuxPowerSource&) = delete;

    void start(Deliver deliver) override;

  private:
    // Takes the delay lock unless held, waiting for logind; on failure
    // returns logind's reason.
    bool takeSleepLock(std::string& reason);
    // Asks for the delay lock without waiting; the reply arrives on the loop.
    void requestSleepLock();
    void keepSleepLock(sd_bus_message* reply);
    void releaseSleepLock();
    // Whom logind's name belongs to now; empty when nobody.
    void askLogindOwner();
    bool fromLogind(sd_bus_message* message) const;

    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onOwnerChanged(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onSleepLock(sd_bus_message* reply, void* userdata, sd_bus_error* error);
    static int onDevice(sd_device_monitor* monitor, sd_device* device, void* userdata);

    sd_event* event_;
    Env& env_;
    const std::string logPrefix_;
    Deliver deliver_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* sleepSignal_ = nullptr;
    sd_bus_slot* ownerSignal_ = nullptr;
    sd_bus_slot* lockRequest_ = nullptr;  // an Inhibit call under way
    sd_device_monitor* monitor_ = nullptr;
    std::string logindOwner_;  // unique name, e.g. ":1.4"
    int sleepLock_ = -1;
};

}  // namespace orvano
