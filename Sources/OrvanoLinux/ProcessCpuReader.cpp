/*
 * Samples CPU time per process from a proc tree and books each process under a name. read() sums
 * the first line of /proc/stat into a total and parses each numeric entry's stat line with
 * parseProcStat; names come from bookingName, which tries appFromCgroup on the cgroup file and
 * then the first argument of cmdline. names_ carries each resolved pid's start tick, name and
 * owner from one read() to the next, so a process is resolved once while it lives, and a pid
 * reused with a new start tick is resolved afresh.
 */
#include "OrvanoLinux/ProcessCpuReader.hpp"

#include <algorithm>
#include <limits>
#include <utility>
#include <vector>

#include "OrvanoCore/AppEnergyHistory.hpp"
#include "OrvanoCore/EnergyGrouping.hpp"
#include "OrvanoCore/InertText.hpp"
#include "OrvanoCore/Text.hpp"

namespace orvano {

namespace {

// Splits on runs of spaces, tabs and line feeds and yields no empty fields: "  a\t b\n" gives "a"
// and "b".
std::vector<std::string_view> fields(std::string_view text) {
    std::vector<std::string_view> result;
    std::size_t at = 0;
    while (at < text.size()) {
        while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t')) {
            ++at;
        }
        std::size_t end = at;
        while (end < text.size() && text[end] != ' ' && text[end] != '\n' && text[end] != '\t') {
            ++end;
        }
        if (end > at) {
            result.push_back(text.substr(at, end - at));
        }
        at = end;
    }
    return result;
}

// A value wholeNumber cannot read, or a negative one, fails the whole parse rather than counting
// as zero.
std::optional<std::uint64_t> counter(std::string_view text) {
    auto value = wholeNumber(text);
    if (!value || *value < 0) {
        return std::nullopt;
    }
    return static_cast<std::uint64_t>(*value);
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// systemd's unit-name escaping: \xNN stands for one byte.
std::string unescape(std::string_view text) {
    std::string result;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Needs four characters from i: "\x" and two hex digits. Anything else, including a lone
        // backslash, is copied as it is; "my\x2dapp" becomes "my-app".
        if (text[i] == '\\' && i + 3 < text.size() && text[i + 1] == 'x' &&
            hexDigit(text[i + 2]) >= 0 && hexDigit(text[i + 3]) >= 0) {
            result.push_back(static_cast<char>(hexDigit(text[i + 2]) * 16 + hexDigit(text[i + 3])));
            i += 3;
        } else {
            result.push_back(text[i]);
        }
    }
    return result;
}

}  // namespace

std::optional<ProcStat> parseProcStat(std::string_view text) {
    // The command name is in parentheses and may itself hold spaces and
    // parentheses: the fields start after the last ")".
    auto open = text.find('(');
    auto close = text.rfind(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) {
        return std::nullopt;
    }
    // Example: "42 (a) b) S 1 ..." gives comm "a) b", and the fields start at "S".
    auto rest = fields(text.substr(close + 1));
    // rest[0] is field 3 (state): utime is field 14, stime 15, starttime 22.
    if (rest.size() < 20) {
        return std::nullopt;
    }
    auto user = counter(rest[11]);
    auto system = counter(rest[12]);
    auto start = counter(rest[19]);
    if (!user || !system || !start) {
        return std::nullopt;
    }
    return ProcStat{std::string(text.substr(open + 1, close - open - 1)), *user + *system, *start};
}

std::optional<std::uint64_t> parseTotalCpuTicks(std::string_view text) {
    // Only the first, all-CPU line is read.
    auto line = text.substr(0, text.find('\n'));
    auto parts = fields(line);
    if (parts.empty() || parts[0] != "cpu") {
        return std::nullopt;
    }
    // user nice system idle iowait irq softirq steal; guest time is already
    // inside user and nice.
    std::uint64_t total = 0;
    // At most the eight fields named above are summed; later ones are ignored, and fewer are
    // summed as they are: "cpu 10 0 5 100" gives 115.
    for (std::size_t i = 1; i < parts.size() && i <= 8; ++i) {
        auto value = counter(parts[i]);
        if (!value) {
            return std::nullopt;
        }
        total += *value;
    }
    return total;
}

std::optional<std::string> appFromUnit(std::string_view unit) {
    if (!unit.starts_with("app-")) {
        return std::nullopt;
    }
    std::string_view body = unit.substr(4);
    bool scope = false;
    if (body.ends_with(".scope")) {
        scope = true;
        body.remove_suffix(6);
    } else if (body.ends_with(".service")) {
        body.remove_suffix(8);
        if (auto at = body.find('@'); at != std::string_view::npos) {
            body = body.substr(0, at);
        }
    } else {
        return std::nullopt;
    }
    std::vector<std::string_view> pieces;
    for (std::size_t at = 0;;) {
        // Splitting comes before unescape, so an escaped "-" (\x2d) stays inside its piece.
        auto dash = body.find('-', at);
        pieces.push_back(body.substr(at, dash - at));
        if (dash == std::string_view::npos) {
            break;
        }
        at = dash + 1;
    }
    // A scope ends in a random part; the id is the piece before it (a scope
    // of one piece is the id alone).
    if (scope && pieces.size() > 1) {
        pieces.pop_back();
    }
    std::string id = unescape(pieces.back());
    // A trailing dot keeps the whole id rather than leaving an empty name.
    if (auto dot = id.rfind('.'); dot != std::string::npos && dot + 1 < id.size()) {
        id = id.substr(dot + 1);
    }
    // An empty id, as from "app-.scope", is not a name.
    if (id.empty()) {
        return std::nullopt;
    }
    return id;
}

std::optional<std::string> appFromCgroup(std::string_view text) {
    // Version 2 has one line "0::/path"; with version 1 beside it the
    // systemd line ("1:name=systemd:/path") carries the same path.
    std::optional<std::string> found;
    std::size_t at = 0;
    while (at < text.size()) {
        auto end = text.find('\n', at);
        auto line = text.substr(at, end == std::string_view::npos ? text.npos : end - at);
        at = end == std::string_view::npos ? text.size() : end + 1;
        if (!line.starts_with("0::") && line.find(":name=systemd:") == std::string_view::npos) {
            continue;
        }
        // For "0::/a/b" the path is "/a/b".
        auto path = line.substr(line.find(":/") + 1);
        std::optional<std::string> app;
        // Each component is tried and the last match is kept, so the innermost app unit wins;
        // "app.slice" does not start with "app-" and is skipped.
        for (std::size_t from = 0; from < path.size();) {
            auto slash = path.find('/', from);
            auto piece =
                path.substr(from, slash == std::string_view::npos ? path.npos : slash - from);
            if (auto name = appFromUnit(piece)) {
                app = name;
            }
            from = slash == std::string_view::npos ? path.size() : slash + 1;
        }
        if (app) {
            found = app;
        }
    }
    return found;
}

std::string bookingName(std::string_view cgroup, std::string_view cmdline) {
    // An app name whose inert form is empty falls through to the command line.
    if (auto app = appFromCgroup(cgroup)) {
        if (auto inert = inertName(*app); !inert.empty()) {
            return inert;
        }
    }
    auto argv0 = cmdline.substr(0, cmdline.find('\0'));
    if (auto name = appName(argv0)) {
        // "/usr/bin/foo --bar" written into argv[0] by the process itself.
        if (auto inert = inertName(name->substr(0, name->find(' '))); !inert.empty()) {
            return inert;
        }
    }
    return std::string(systemShareName);
}

std::optional<OwnerId> parseStatusOwner(std::string_view text) {
    constexpr std::string_view label = "Uid:";
    // The first line beginning "Uid:" decides; a last line without a line feed is still checked.
    std::size_t line = 0;
    while (line < text.size()) {
        std::size_t end = text.find('\n', line);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        std::string_view current = text.substr(line, end - line);
        line = end + 1;
        if (!current.starts_with(label)) {
            continue;
        }
        // "Uid:\t<real>\t<effective>\t<saved>\t<filesystem>": the first.
        current.remove_prefix(label.size());
        const std::size_t first = current.find_first_not_of(" \t");
        if (first == std::string_view::npos) {
            return std::nullopt;
        }
        current.remove_prefix(first);
        // Only leading digits count, so "Uid:\t1000\t1000..." gives 1000.
        const std::size_t digits = current.find_first_not_of("0123456789");
        auto owner = wholeNumber(current.substr(0, digits));
        if (!owner || *owner < 0 || *owner > std::numeric_limits<OwnerId>::max()) {
            return std::nullopt;
        }
        return static_cast<OwnerId>(*owner);
    }
    return std::nullopt;
}

ProcessCpuReader::ProcessCpuReader(Env& env, std::string procRoot)
    : env_(env), root_(std::move(procRoot)) {}

std::optional<CpuSample> ProcessCpuReader::read() {
    auto stat = env_.readFilePrefix(root_ + "/stat", ProcReadLimits::totalStatBytes);
    if (!stat) {
        return std::nullopt;
    }
    auto total = parseTotalCpuTicks(*stat);
    auto entries = env_.listDirectory(root_);
    if (!total || !entries) {
        return std::nullopt;
    }
    CpuSample sample;
    sample.totalTicks = *total;

    // 1. Every process's CPU time (one short read each), and which of them
    //    have used CPU time under a name not known yet.
    struct Unnamed {
        std::int32_t pid;
        std::uint64_t ticks;
    };
    std::vector<Unnamed> unnamed;
    std::map<std::int32_t, Known> names;
    std::size_t read = 0;
    for (const auto& entry : *entries) {
        // Non-numeric entries such as "self" are neither read nor counted toward the limit.
        auto pid = wholeNumber(entry);
        if (!pid || *pid <= 0 || *pid > INT32_MAX) {
            continue;
        }
        // The limit counts attempts, including processes that vanish before their stat is read;
        // after it, the remaining entries are not sampled.
        if (read == ProcReadLimits::processes) {
            break;
        }
        ++read;
        auto text = env_.readFilePrefix(root_ + "/" + entry + "/stat", ProcReadLimits::statBytes);
        if (!text) {
            continue;  // it ended while we listed
        }
        auto parsed = parseProcStat(*text);
        if (!parsed) {
            continue;
        }
        const auto id = static_cast<std::int32_t>(*pid);
        ProcessCpu process{std::string(systemShareName), parsed->ticks, parsed->startTick, {}};
        // A hit needs both pid and start tick to match, so a reused pid does not inherit the old
        // process's name.
        if (auto known = names_.find(id);
            known != names_.end() && known->second.startTick == parsed->startTick) {
            process.app = known->second.name;
            process.owner = known->second.owner;
            names.emplace(id, known->second);
        } else if (parsed->ticks > 0) {
            unnamed.push_back({id, parsed->ticks});
        }
        sample.processes.emplace(id, std::move(process));
    }

    // 2. Names for the busiest of those, as many as a round allows; the rest
    //    stay with the system's share until a later round.
    const std::size_t resolved = std::min(unnamed.size(), ProcReadLimits::namesPerRound);
    // Only the first `resolved` entries are ordered: most lifetime ticks first, lower pid on a
    // tie.
    std::partial_sort(unnamed.begin(), unnamed.begin() + static_cast<std::ptrdiff_t>(resolved),
                      unnamed.end(), [](const Unnamed& a, const Unnamed& b) {
                          return a.ticks != b.ticks ? a.ticks > b.ticks : a.pid < b.pid;
                      });
    for (std::size_t i = 0; i < resolved; ++i) {
        const std::string folder = root_ + "/" + std::to_string(unnamed[i].pid);
        auto cgroup = env_.readFilePrefix(folder + "/cgroup", ProcReadLimits::cgroupBytes);
        auto cmdline = env_.readFilePrefix(folder + "/cmdline", ProcReadLimits::cmdlineBytes);
        auto status = env_.readFilePrefix(folder + "/status", ProcReadLimits::statusBytes);
        // Every pid in unnamed was added to sample.processes in step 1.
        auto& process = sample.processes.at(unnamed[i].pid);
        process.app =
            bookingName(cgroup ? *cgroup : std::string(), cmdline ? *cmdline : std::string());
        process.owner = status ? parseStatusOwner(*status) : std::nullopt;
        // The result is cached even when the reads failed, so the process is not resolved again
        // while its start tick stays the same.
        names.emplace(unnamed[i].pid, Known{process.startTick, process.app, process.owner});
    }
    // Replacing rather than merging drops pids not listed this round; unnamed processes past
    // namesPerRound are not cached and are tried again later.
    names_ = std::move(names);
    return sample;
}

}  // namespace orvano
