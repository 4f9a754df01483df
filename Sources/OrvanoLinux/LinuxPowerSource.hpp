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
// Without a system bus or logind the helper still runs; it logs one line that
// sleep preparation is unavailable. All of this lives on the main loop's
// thread, attached to its sd-event object.

#include <string>

#include "OrvanoCore/Env.hpp"
#include "OrvanoLinux/PowerEvents.hpp"

#include <systemd/sd-bus.h>
#include <systemd/sd-device.h>
#include <systemd/sd-event.h>

namespace orvano {

class LinuxPowerSource final : public PowerEventSource {
  public:
    // `logPrefix` begins each log line: the helper's or the agent's.
    LinuxPowerSource(sd_event* event, Env& env, std::string logPrefix = "Orvano helper: ");
    ~LinuxPowerSource() override;
    LinuxPowerSource(const LinuxPowerSource&) = delete;
    LinuxPowerSource& operator=(const LinuxPowerSource&) = delete;

    void start(Deliver deliver) override;

  private:
    // Takes the delay lock unless held; on failure returns logind's reason.
    bool takeSleepLock(std::string& reason);
    void releaseSleepLock();
    static int onPrepareForSleep(sd_bus_message* message, void* userdata, sd_bus_error* error);
    static int onDevice(sd_device_monitor* monitor, sd_device* device, void* userdata);

    sd_event* event_;
    Env& env_;
    const std::string logPrefix_;
    Deliver deliver_;
    sd_bus* bus_ = nullptr;
    sd_bus_slot* sleepSignal_ = nullptr;
    sd_device_monitor* monitor_ = nullptr;
    int sleepLock_ = -1;
};

}  // namespace orvano
