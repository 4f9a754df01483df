/*
 * Carries out one request and reply with the Orvano helper over a Unix-domain socket. exchange
 * encodes the request as a line, connects, sends it, reads one reply line of at most
 * maximumReplyBytes, decodes it and checks that it answers that request. One deadline, computed
 * before connecting, bounds all three socket steps together. Each failure becomes a ClientFailure
 * that pairs exitUnreachable or exitProtocol with one sentence for the user: socketFailure picks
 * that sentence from the failing step and errno, and closedWithoutReply covers a helper that drops
 * the connection before it says anything.
 */
#include "orvanoctl/HelperClient.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "OrvanoLinux/UnixSocketClient.hpp"
#include "orvanoctl/Arguments.hpp"

namespace orvano {

namespace {

// exitUnreachable is for failing to reach the helper or move bytes; exitProtocol (below) is for
// bytes that arrive but cannot serve as the reply.
ClientFailure unreachable(std::string message) {
    return {exitUnreachable, std::move(message)};
}
ClientFailure protocol(std::string message) {
    return {exitProtocol, std::move(message)};
}

// llround rounds to the nearest second, halves away from zero, so 2.5 prints "3".
std::string secondsText(double seconds) {
    return std::to_string(static_cast<long long>(std::llround(seconds)));
}

// One line for the user about a socket failure; the helper's refusals (a
// closed connection, no listener, no permission) each have their own words.
ClientFailure socketFailure(const SocketError& error, double timeoutSeconds) {
    const std::string& path = error.path;
    // A timeout reads the same whatever step it hit, so it is checked before the step is looked
    // at.
    if (error.code == ETIMEDOUT) {
        return unreachable("The Orvano helper didn't answer within " + secondsText(timeoutSeconds) +
                           " seconds.");
    }
    switch (error.step) {
        case SocketStep::creating:
            return unreachable(std::string("Couldn't create a socket: ") +
                               std::strerror(error.code));
        case SocketStep::connecting:
            if (error.code == ENAMETOOLONG) {
                return unreachable("The socket path is too long for a Unix-domain socket: " + path);
            }
            // All three mean there is no listener: no file at the path, a file left with nobody
            // accepting, or a path that is not a socket.
            if (error.code == ENOENT || error.code == ECONNREFUSED || error.code == ENOTSOCK) {
                return unreachable("The Orvano helper isn't running (nothing is listening at " +
                                   path + ").");
            }
            if (error.code == EACCES || error.code == EPERM) {
                return unreachable("No permission to reach the Orvano helper at " + path + ".");
            }
            return unreachable("Couldn't reach the Orvano helper at " + path + ": " +
                               std::strerror(error.code));
        // A send error falls through to the generic "Couldn't send" sentence after the switch.
        case SocketStep::sending:
            break;
        case SocketStep::reading:
            // This one size error during reading counts as a protocol failure rather than an
            // unreachable helper.
            if (error.code == EMSGSIZE) {
                return protocol("The Orvano helper's reply is longer than any reply can be.");
            }
            break;
    }
    // Every send or read error not caught above ends here, with the system's text for errno.
    return unreachable(std::string(error.step == SocketStep::sending
                                       ? "Couldn't send to the Orvano helper: "
                                       : "Couldn't read from the Orvano helper: ") +
                       std::strerror(error.code));
}

ClientFailure closedWithoutReply() {
    return unreachable(
        "The Orvano helper closed the connection without answering: it does not admit this user "
        "or program, or all its connections are busy.");
}

}  // namespace

ExchangeResult exchange(const std::string& socketPath, const Request& request,
                        double timeoutSeconds) {
    // Encoding comes before connecting, so a request that cannot be written fails without opening
    // a socket.
    auto line = Wire::encode(request);
    if (!line) {
        return protocol("Couldn't write the request: " + line.error().description);
    }

    // Connecting, sending and reading all share this one deadline, so the whole exchange takes at
    // most timeoutSeconds.
    auto deadline = deadlineAfter(timeoutSeconds);
    auto connected = UnixSocketClient::connect(socketPath, deadline);
    if (auto* error = std::get_if<SocketError>(&connected)) {
        return socketFailure(*error, timeoutSeconds);
    }
    auto& client = std::get<UnixSocketClient>(connected);

    // A broken pipe or reset while sending means the helper closed before reading our line, which
    // is how it turns a client away.
    if (auto error = client.send(*line, deadline)) {
        if (error->code == EPIPE || error->code == ECONNRESET) {
            return closedWithoutReply();
        }
        return socketFailure(*error, timeoutSeconds);
    }

    auto reply = client.readLine(deadline, maximumReplyBytes);
    if (auto* error = std::get_if<SocketError>(&reply)) {
        // Nothing at all before the end is the helper turning us away; part
        // of a line is a reply cut short.
        bool nothingReceived = client.pending().empty();
        // closedByPeer is the end of the stream: with no bytes it is a refusal, with some it is a
        // reply cut short.
        if (error->closedByPeer()) {
            if (nothingReceived) {
                return closedWithoutReply();
            }
            return protocol("The Orvano helper's reply was cut off before its end of line.");
        }
        // A reset with no bytes received is also a refusal; a reset after part of a line falls
        // through to the generic read failure.
        if (error->code == ECONNRESET && nothingReceived) {
            return closedWithoutReply();
        }
        return socketFailure(*error, timeoutSeconds);
    }
    std::string& received = std::get<std::string>(reply);

    auto response = Wire::decode<Response>(received);
    if (!response) {
        return protocol("The Orvano helper's reply couldn't be read: " +
                        response.error().description);
    }
    // The decoded reply must be the kind that answers this request; the message names both kinds.
    if (!answersRequest(request, *response)) {
        return protocol("The Orvano helper answered " + std::string(kindName(request)) +
                        " with an unexpected " + std::string(kindName(*response)) + " reply.");
    }
    // The raw line is handed back with the decoded reply so that --json can print it as it came; a
    // trailing carriage return is dropped only after decoding has already succeeded.
    if (!received.empty() && received.back() == '\r') {
        received.pop_back();
    }
    return Exchange{std::move(response).value(), std::move(received)};
}

}  // namespace orvano
