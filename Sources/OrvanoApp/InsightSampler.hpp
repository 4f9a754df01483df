#pragma once

// The Linux side of the insight recorder: reads what one sample needs (the
// battery through the power-supply class, the online adapter and its USB
// Power Delivery offers, every process's CPU time) and drives the Recorder
// from the agent's hooks. Every read and write goes through Env.

#include <memory>
#include <optional>
#include <string>

#include "OrvanoCore/BatteryInfoReader.hpp"
#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/InsightStore.hpp"
#include "OrvanoCore/PropertyDictionary.hpp"
#include "OrvanoCore/Recorder.hpp"
#include "OrvanoLinux/PowerSupplySource.hpp"
#include "OrvanoLinux/ProcessCpuReader.hpp"

namespace orvano {

struct InsightPaths {
    std::string stateFolder{InsightFiles::defaultFolder};
    std::string powerSupply{PowerSupplySource::defaultRoot};
    std::string lid{PowerSupplySource::defaultLidRoot};
    std::string typec = "/sys/class/typec";
    std::string proc = "/proc";
    // Open each written record file to every user (mode 0644). Off in tests,
    // whose state folder is not on the disk.
    bool shareRecords = true;
};

// The online adapter as an adapter-details dictionary ("Watts", "Name",
// "Manufacturer", "SerialString", "Voltage" and "Current" in mV and mA, and
// "UsbHvcMenu" from the fixed supplies the Type-C port partner offers over USB
// PD); absent when no adapter is online. With several online, the highest
// rated one.
std::optional<PropertyDictionary> readAdapterDetails(Env& env, const std::string& powerSupplyRoot,
                                                     const std::string& typecRoot);

class InsightAgent {
  public:
    InsightAgent(Env& env, InsightPaths paths = {});

    // The agent's hooks: each reads a fresh sample and records it.
    void onSample();
    void onWillSleep();
    void onWake();

    InsightSample readSample();

  private:
    Env& env_;
    InsightPaths paths_;
    PowerSupplySource source_;
    BatteryInfoReader battery_;
    ProcessCpuReader processes_;
    InsightStore store_;
    Recorder recorder_;
};

}  // namespace orvano
