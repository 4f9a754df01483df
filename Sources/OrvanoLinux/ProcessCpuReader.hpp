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
//
// Processes belong to other users, who choose their names and how many there
// are, so every read is bounded (a command line can be megabytes, and another
// user's process can hold its reader up): at most a few KiB per file, at most
// ProcReadLimits::processes processes a round, and the names of at most
// ProcReadLimits::namesPerRound new processes resolved a round, the busiest
// first. Each process's owner (its real user id) is read with its name. A
// process whose name is not resolved yet is booked under the
// system's share until a later round resolves it; one that has used no CPU
// time yet is not resolved at all. Names are made inert (inertName) before
// anything keeps them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "OrvanoCore/Env.hpp"
#include "OrvanoCore/Recorder.hpp"

namespace orvano {

namespace ProcReadLimits {
// Bytes read of each file: a stat line is about 1 KiB at most, the first line
// of /proc/stat is short, a cgroup path is bounded by PATH_MAX, and only the
// first argument of a command line is wanted.
inline constexpr std::size_t statBytes = 2048;
inline constexpr std::size_t totalStatBytes = 4096;
inline constexpr std::size_t cgroupBytes = 8192;
inline constexpr std::size_t cmdlineBytes = 4096;
// The owner's line comes within the first few hundred bytes of a status file
// (the name before it is at most 64 bytes escaped).
inline constexpr std::size_t statusBytes = 1024;
// Processes read in one round (the system share takes the rest) and new
// processes whose names are read in one round.
inline constexpr std::size_t processes = 32768;
inline constexpr std::size_t namesPerRound = 256;
}  // namespace ProcReadLimits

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

// The real user id from a /proc/PID/status text ("Uid:" line); absent when
// there is none.
std::optional<OwnerId> parseStatusOwner(std::string_view text);

// The name a process is booked under: its application, else its executable's
// file name from the command line (NUL-separated), else the system's share;
// always inert (see InertText.hpp).
std::string bookingName(std::string_view cgroup, std::string_view cmdline);

class ProcessCpuReader {
  public:
    explicit ProcessCpuReader(Env& env, std::string procRoot = "/proc");

    // Every process's CPU time now (within ProcReadLimits); absent when
    // /proc/stat cannot be read.
    std::optional<CpuSample> read();

  private:
    Env& env_;
    std::string root_;
    // Booking names and owners by pid and start tick: the cgroup, command
    // line and status are read once per process, not on every sample.
    struct Known {
        std::uint64_t startTick = 0;
        std::string name;
        std::optional<OwnerId> owner;
    };
    std::map<std::int32_t, Known> names_;
};

}  // namespace orvano
