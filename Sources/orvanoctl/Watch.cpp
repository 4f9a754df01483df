#include "orvanoctl/Watch.hpp"

#include <signal.h>
#include <cmath>
#include <ctime>
#include <iostream>
#include <optional>

#include "orvanoctl/HelperClient.hpp"
#include "orvanoctl/PowerSupply.hpp"
#include "orvanoctl/StatusText.hpp"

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

int runWatch(const Invocation& invocation, Env& env) {
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);

    auto say = [&](const std::string& line) {
        std::cout << clockText(env.now()) << " " << line << std::endl;
    };
    auto complain = [&](const std::string& line) {
        std::cerr << clockText(env.now()) << " " << line << std::endl;
    };

    SessionState session = initialSession(invocation, env.now());
    bool needApply = true;
    bool everAnswered = false;
    std::optional<HelperStatus> shown;

    say("Watching the Orvano helper at " + invocation.socketPath +
        "; interrupt to hand charging back and stop.");
    for (;;) {
        // At most two requests per round: the heartbeat (or apply), and one
        // re-apply when the session moved on.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Request request =
                needApply ? Request::apply(invocation.settings, session) : Request::heartbeat();
            auto result = exchange(invocation.socketPath, request, replyTimeout);
            if (auto* failure = std::get_if<ClientFailure>(&result)) {
                if (!everAnswered) {
                    std::cerr << "orvanoctl: " << failure->message << std::endl;
                    return failure->exitCode;
                }
                complain(failure->message);
                // A helper that restarted keeps nothing: apply again once it
                // answers.
                needApply = true;
                shown.reset();
                break;
            }
            everAnswered = true;
            const Response& response = std::get<Exchange>(result).response;
            if (const auto* error = std::get_if<Response::Error>(&response.kind)) {
                complain("The helper refused " + std::string(kindName(request)) + ": " +
                         error->message);
                break;
            }
            needApply = false;
            const HelperStatus& status = std::get<Response::Status>(response.kind).value;
            if (!shown || *shown != status) {
                say(statusLine(status));
                shown = status;
            }
            auto reading = watchReading(status, readPowerSupplies(env));
            if (!reading) {
                break;
            }
            SessionState next = advance(session, *reading, env.now());
            if (next == session) {
                break;
            }
            say("Session now " + describeSession(next) + ".");
            session = next;
            needApply = true;
        }
        if (stopRequested(stopSignals, invocation.intervalSeconds)) {
            break;
        }
    }

    auto result = exchange(invocation.socketPath, Request::restoreNormal(), replyTimeout);
    if (auto* failure = std::get_if<ClientFailure>(&result)) {
        std::cerr << "orvanoctl: " << failure->message << std::endl;
        return failure->exitCode;
    }
    if (const auto* error =
            std::get_if<Response::Error>(&std::get<Exchange>(result).response.kind)) {
        std::cerr << "orvanoctl: " << error->message << std::endl;
        return exitErrorResponse;
    }
    say("Charging handed back to the system.");
    return exitOk;
}

}  // namespace orvano
