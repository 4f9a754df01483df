#pragma once

// One request and its one reply over the helper's Unix-domain socket. Each
// exchange opens its own connection: the helper closes a connection that stays
// silent for 5 s, so nothing is kept between requests.

#include <string>
#include <variant>

#include "OrvanoCore/Protocol.hpp"

namespace orvano {

// Exit statuses a script can rely on.
enum ExitCode : int {
    exitOk = 0,
    exitErrorResponse = 1,    // the helper answered with an error response
    exitUsage = 2,            // the command line was wrong
    exitUnreachable = 3,      // no helper, it refused us, or it did not answer in time
    exitProtocol = 4,         // the helper's reply was not the protocol
    exitNotPermitted = 5,     // changing the stored settings needs the agent, or root without it
    exitAgentRunning = 6,     // the command would fight the running agent; nothing was sent
    exitNotAuthorized = 7,    // polkit (or the bus) refused the change to this user
    exitManagedByPolicy = 8,  // the administrator's policy locks the setting
    exitLocalFile = 9,        // a file on this machine could not be read or written
};

// Seconds to wait for a reply. A self test drives the hardware through
// several steps and may take about 80 s on real hardware.
inline constexpr double replyTimeout = 10.0;
inline constexpr double selfTestReplyTimeout = 120.0;

// A reply line is small; this bounds what a misbehaving peer can make us hold.
inline constexpr std::size_t maximumReplyBytes = 1 << 20;

struct Exchange {
    Response response;
    std::string line;  // the reply as received, without its line feed
};

struct ClientFailure {
    int exitCode = 0;     // an ExitCode
    std::string message;  // one line for standard error, no line feed
    // The helper closed the connection unanswered: it does not admit this
    // user or program (or every connection was busy). It is running.
    bool refused = false;
};

using ExchangeResult = std::variant<Exchange, ClientFailure>;

// Whether `response` is an answer the helper may give to `request`. An error
// response answers anything.
bool answersRequest(const Request& request, const Response& response);

// Connects to `socketPath`, writes the request line whole, and reads one reply
// line within `timeoutSeconds`. A reply that is no Response, or not one that
// answers this request, is a protocol failure.
ExchangeResult exchange(const std::string& socketPath, const Request& request,
                        double timeoutSeconds);

}  // namespace orvano
