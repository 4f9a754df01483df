#include "orvanoctl/Watch.hpp"

#include <signal.h>
#include <cmath>
#include <ctime>
#include <iostream>

#include "OrvanoApp/AgentPresence.hpp"
#include "OrvanoApp/HelperClient.hpp"

namespace orvano {

namespace {

// Local wall-clock time of day, to stamp each printed line.
std::string clockText(Date now) {
    std::time_t whole = static_cast<std::time_t>(now.secondsSince1970);
    std::tm parts{};
    char buffer[16] = "--:--:--";
    if (localtime_r(&whole, &parts) != nullptr) {
        std::strftime(buffer, sizeof buffer, "%H:%M:%S", &parts);
    }
    return buffer;
}

// Waits up to `seconds` for SIGINT or SIGTERM (blocked, so they wait here as
// pending); true when one arrived.
bool stopRequested(const sigset_t& stopSignals, double seconds) {
    timespec wait{};
    wait.tv_sec = static_cast<time_t>(seconds);
    wait.tv_nsec = static_cast<long>((seconds - std::floor(seconds)) * 1e9);
    for (;;) {
        int signal = sigtimedwait(&stopSignals, nullptr, &wait);
        if (signal > 0) {
            return true;
        }
        if (errno != EINTR) {
            return false;  // EAGAIN: the time is up
        }
    }
}

}  // namespace

int runWatch(const Invocation& invocation, const std::optional<ChargeSettings>& given, Env& env,
             const WatchPlace& place) {
    // Two drivers of one helper would fight over its settings; the agent
    // serves every user, so the per-user watch steps aside.
    if (agentRunning(env, place.runFolder)) {
        std::cout << "The Orvano agent keeps this machine's limit; watch leaves the helper to it."
                  << std::endl;
        return exitOk;
    }

    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);

    auto say = [&](const std::string& line, bool problem) {
        (problem ? std::cerr : std::cout) << clockText(env.now()) << " " << line << std::endl;
    };
    const std::string socketPath = invocation.socketPath;
    Watcher watcher(
        env, [&](const Request& request) { return exchange(socketPath, request, replyTimeout); },
        place.files, say);
    const ChargeSettings& settings =
        watcher.start(given, initialSession(invocation.topUp, invocation.calibrate, env.now()));

    say("Watching the Orvano helper at " + invocation.socketPath +
            "; interrupt to hand charging back and stop.",
        false);
    say("Limit " + std::to_string(settings.limit) + "%" +
            (watcher.startedFromSaved() ? ", as last applied." : "."),
        false);
    bool everAnswered = false;
    for (;;) {
        // Settings and schedules the user changed since, from another
        // orvanoctl.
        watcher.followSettings();
        watcher.followSchedules();
        ClientFailure failure;
        auto round = watcher.round(&failure);
        if (round == Watcher::Round::unreachable) {
            if (place.lockedOut && failure.exitCode == exitUnreachable) {
                place.lockedOut(everAnswered);
            }
            if (!everAnswered) {
                std::cerr << "orvanoctl: " << failure.message << std::endl;
                return failure.exitCode;
            }
            say(failure.message, true);
        } else {
            everAnswered = true;
        }
        if (stopRequested(stopSignals, invocation.intervalSeconds)) {
            break;
        }
        // An agent started since: it drives the helper now, with the
        // machine's settings. Handing back would only undo its apply.
        if (agentRunning(env, place.runFolder)) {
            say("The Orvano agent started and keeps this machine's limit now; watch leaves the "
                "helper to it.",
                false);
            return exitOk;
        }
    }

    auto result = watcher.handBack();
    if (auto* failure = std::get_if<ClientFailure>(&result)) {
        std::cerr << "orvanoctl: " << failure->message << std::endl;
        return failure->exitCode;
    }
    if (const auto* error =
            std::get_if<Response::Error>(&std::get<Exchange>(result).response.kind)) {
        std::cerr << "orvanoctl: " << error->message << std::endl;
        return exitErrorResponse;
    }
    say("Charging handed back to the system.", false);
    return exitOk;
}

}  // namespace orvano
