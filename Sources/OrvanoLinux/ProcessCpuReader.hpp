#pragma once

// CPU time per process from /proc, each process booked under its desktop
// application.
//
// The application comes from the process's systemd cgroup: desktops start
// every application in its own unit under the user's app.slice, named
// app[-<launcher>]-<application id>[-<random>].scope or
// app[-<launcher>]-<application id>[@<random>].service, with "-" inside the
// id escaped as \x2d. The name shown is the id's last dot-separated part
// ("org.gnome.Terminal" → "Terminal"). A process outside such a unit is
// booked under its executable's file name (argv[0]); a kernel thread (no
// command line) under the system's share. Every read goes through Env.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Recorder.hpp"

namespace orvano {

struct ProcStat {
    std::string comm;
    std::uint64_t ticks = 0;  // utime + stime
    std::uint64_t startTick = 0;
    bool operator==(const ProcStat&) const = default;
};

// One /proc/PID/stat line; absent when it is not one.
std::optional<ProcStat> parseProcStat(std::string_view text);

// Every CPU's time from the "cpu" line of /proc/stat (user through steal),
// clock ticks; absent without that line.
std::optional<std::uint64_t> parseTotalCpuTicks(std::string_view text);

// The application of a desktop unit name, or absent when `unit` is not one.
std::optional<std::string> appFromUnit(std::string_view unit);

// The application of a /proc/PID/cgroup text: the innermost app unit on its
// path; absent when there is none.
std::optional<std::string> appFromCgroup(std::string_view text);

// The name a process is booked under: its application, else its executable's
// file name from the command line (NUL-separated), else the system's share.
std::string bookingName(std::string_view cgroup, std::string_view cmdline);

class ProcessCpuReader {
  public:
    explicit ProcessCpuReader(Env& env, std::string procRoot = "/proc");

    // Every process's CPU time now; absent when /proc/stat cannot be read.
    std::optional<CpuSample> read();

  private:
    Env& env_;
    std::string root_;
    // Booking names by pid and start tick: the cgroup and command line are
    // read once per process, not on every sample.
    std::map<std::int32_t, std::pair<std::uint64_t, std::string>> names_;
};

}  // namespace orvano
