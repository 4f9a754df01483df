#include "orvanoctl/Watch.hpp"

#include <signal.h>
#include <cmath>
#include <ctime>
#include <iostream>
#include <optional>

#include "orvanoctl/HelperClient.hpp"
#include "orvanoctl/PowerSupply.hpp"
#include "orvanoctl/StatusText.hpp"
#include "orvanoctl/UserFiles.hpp"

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

int runWatch(const Invocation& invocation, Env& env, const WatchPlace& place) {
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

    // A problem with the user's files is told once, not every round.
    std::string lastFileProblem;
    auto fileProblem = [&](const std::string& problem) {
        if (problem != lastFileProblem) {
            complain(problem);
            lastFileProblem = problem;
        }
    };

    std::optional<UserFiles> files;
    if (place.configFolder) {
        files.emplace(env, *place.configFolder);
    }
    ChargeSettings settings = invocation.settings;
    // What settings.json held when last read or written: only a change of the
    // file counts as the user applying new settings (a save that failed must
    // not bring the older file back).
    std::optional<ChargeSettings> known;
    if (files) {
        if (invocation.settingsGiven) {
            if (auto error = files->saveSettings(settings)) {
                fileProblem(error->description);
            }
        }
        auto saved = files->loadSettings();
        if (!saved) {
            fileProblem(saved.error().description +
                        (invocation.settingsGiven ? "" : " Using the default settings."));
        } else {
            known = *saved;
            if (known && !invocation.settingsGiven) {
                settings = *known;
            }
        }
    }
    Date lastScheduleCheck = env.now();

    SessionState session = initialSession(invocation, env.now());
    bool needApply = true;
    bool everAnswered = false;
    std::optional<HelperStatus> shown;

    say("Watching the Orvano helper at " + invocation.socketPath +
        "; interrupt to hand charging back and stop.");
    say("Limit " + std::to_string(settings.limit) + "%" +
        (known && !invocation.settingsGiven ? ", as last applied." : "."));
    for (;;) {
        if (files) {
            // Settings the user applied since, from another orvanoctl.
            auto saved = files->loadSettings();
            if (!saved) {
                fileProblem(saved.error().description);
            } else if (*saved && *saved != known) {
                known = *saved;
                settings = **saved;
                say("Settings changed: limit " + std::to_string(settings.limit) + "%.");
                needApply = true;
            }
            Date now = env.now();
            auto rules = files->loadSchedules();
            if (!rules) {
                fileProblem(rules.error().description);
            } else if (auto due = dueRules(*rules, lastScheduleCheck, now, place.calendar);
                       !due.empty()) {
                auto outcome = applyScheduleRules(due, settings, session, now);
                for (const auto& change : outcome.changes) {
                    say(change);
                }
                if (outcome.settings != settings) {
                    settings = outcome.settings;
                    if (auto error = files->saveSettings(settings)) {
                        fileProblem(error->description);
                    } else {
                        known = settings;
                    }
                }
                session = outcome.session;
                needApply = true;
            }
            lastScheduleCheck = now;
        }

        // At most two requests per round: the heartbeat (or apply), and one
        // re-apply when the session moved on.
        for (int attempt = 0; attempt < 2; ++attempt) {
            Request request = needApply ? Request::apply(settings, session) : Request::heartbeat();
            auto result = exchange(invocation.socketPath, request, replyTimeout);
            if (auto* failure = std::get_if<ClientFailure>(&result)) {
                if (place.lockedOut && failure->exitCode == exitUnreachable) {
                    place.lockedOut(everAnswered);
                }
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
