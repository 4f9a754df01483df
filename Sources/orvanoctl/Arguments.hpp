#pragma once

// The command line of orvanoctl, parsed into what to send. Pure: no I/O.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "OrvanoCore/BatteryDetails.hpp"
#include "OrvanoCore/Date.hpp"
#include "OrvanoCore/Models.hpp"
#include "OrvanoCore/Protocol.hpp"
#include "OrvanoCore/Result.hpp"
#include "OrvanoCore/Session.hpp"
#include "OrvanoCore/Version.hpp"

namespace orvano {

// Exit statuses a script can rely on.
enum ExitCode : int {
    exitOk = 0,
    exitErrorResponse = 1,  // the helper answered with an error response
    exitUsage = 2,          // the command line was wrong
    exitUnreachable = 3,    // no helper, it refused us, or it did not answer in time
    exitProtocol = 4,       // the helper's reply was not the protocol
};

enum class Command {
    help,
    status,
    hello,
    heartbeat,
    apply,
    selfTest,
    restore,
    uninstall,
    watch,
    battery,
    history,
    health,
    drain,
    apps,
    chargers,
    alerts,
};

struct Invocation {
    Command command = Command::help;
    std::string socketPath{OrvanoPaths::socket};
    // Print the helper's reply line as it came instead of the text form.
    bool json = false;
    // apply and watch: the settings to enforce. Flags not given keep the
    // defaults: the helper keeps nothing between requests, so every apply
    // carries the whole set.
    ChargeSettings settings;
    // Whether any of the settings flags was given. Without one, watch uses the
    // settings the user last applied.
    bool settingsGiven = false;
    bool topUp = false;
    bool calibrate = false;
    // watch: seconds between heartbeats, well inside the helper's 120 s.
    double intervalSeconds = 30.0;
    // battery: the unit temperatures are shown in.
    TemperatureUnit unit = TemperatureUnit::celsius;
    // history and apps: the window, seconds (absent: the command's default).
    std::optional<double> windowSeconds;
    // history: plain ASCII even on a UTF-8 terminal.
    bool ascii = false;
    // status: one line for a panel widget instead of the helper's reply.
    bool bar = false;
    // Where the agent keeps its records (for tests; default /var/lib/orvano).
    std::optional<std::string> stateFolder;
    // alerts: the words after the command ("enable tooHot", ...).
    std::vector<std::string> words;
};

inline constexpr double minimumWatchInterval = 1.0;
inline constexpr double maximumWatchInterval = 60.0;

// `arguments` excludes the program name. A usage error carries a one-line
// description for standard error.
Result<Invocation> parseArguments(const std::vector<std::string_view>& arguments);

// The session an apply or watch starts with: a top-up waiting for the
// adapter, and/or a calibration whose first phase starts `now`.
SessionState initialSession(const Invocation& invocation, Date now);

// The request a one-shot command sends (watch starts with the apply); absent
// for help and battery.
std::optional<Request> requestFor(const Invocation& invocation, Date now);

// Whether `response` is an answer the helper may give to `request`. An error
// response answers anything.
bool answersRequest(const Request& request, const Response& response);

// The text of `orvanoctl --help`.
std::string usageText();

}  // namespace orvano
