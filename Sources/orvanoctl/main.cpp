// orvanoctl: a command-line client of the Orvano helper. One request per
// command, except watch, which stands in for the application.

#include <signal.h>
#include <iostream>
#include <string_view>
#include <vector>

#include "OrvanoCore/LinuxEnv.hpp"
#include "orvanoctl/Arguments.hpp"
#include "orvanoctl/HelperClient.hpp"
#include "orvanoctl/StatusText.hpp"
#include "orvanoctl/Watch.hpp"

namespace {

using namespace orvano;

int printReply(const Invocation& invocation, const Exchange& exchange) {
    if (const auto* error = std::get_if<Response::Error>(&exchange.response.kind)) {
        // The helper's own sentence for the user; the raw line too under --json.
        if (invocation.json) {
            std::cout << exchange.line << '\n';
        }
        std::cerr << "orvanoctl: " << error->message << '\n';
        return exitErrorResponse;
    }
    if (invocation.json) {
        std::cout << exchange.line << '\n';
        return exitOk;
    }
    std::visit(
        [&](const auto& kind) {
            using Kind = std::decay_t<decltype(kind)>;
            if constexpr (std::is_same_v<Kind, Response::Status>) {
                std::cout << describeStatus(kind.value);
            } else if constexpr (std::is_same_v<Kind, Response::SelfTest>) {
                std::cout << describeSelfTest(kind.value);
            } else if constexpr (std::is_same_v<Kind, Response::Ok>) {
                std::cout << (invocation.command == Command::uninstall
                                  ? "ok: the helper stops controlling and removes itself.\n"
                                  : "ok: charging handed back to the system.\n");
            }
        },
        exchange.response.kind);
    return exitOk;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string_view> arguments(argv + 1, argv + argc);
    auto parsed = parseArguments(arguments);
    if (!parsed) {
        std::cerr << "orvanoctl: " << parsed.error().description << '\n';
        return exitUsage;
    }
    const Invocation& invocation = *parsed;
    if (invocation.command == Command::help) {
        std::cout << usageText();
        return exitOk;
    }

    LinuxEnv env;
    if (invocation.command == Command::watch) {
        // Blocked before anything else runs, so that the signals wait for
        // the watch loop instead of ending the process mid-request.
        sigset_t stopSignals;
        sigemptyset(&stopSignals);
        sigaddset(&stopSignals, SIGINT);
        sigaddset(&stopSignals, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
        return runWatch(invocation, env);
    }

    auto request = requestFor(invocation, env.now());
    double timeout = invocation.command == Command::selfTest ? selfTestReplyTimeout : replyTimeout;
    auto result = exchange(invocation.socketPath, *request, timeout);
    if (const auto* failure = std::get_if<ClientFailure>(&result)) {
        std::cerr << "orvanoctl: " << failure->message << '\n';
        return failure->exitCode;
    }
    return printReply(invocation, std::get<Exchange>(result));
}
