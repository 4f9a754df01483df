/*
 * Runs one request-and-reply exchange with the helper over a Unix-domain socket and turns every
 * failure into a ClientFailure with an exit status and a one-line message. exchange encodes the
 * request, opens and connects the socket, sends the line, reads one reply line and decodes it,
 * then uses answersRequest to check that the kind of reply fits the request. The small helpers
 * above it map errno codes to wording. Socket trouble becomes exitUnreachable, and a reply that
 * can't be read or doesn't fit becomes exitProtocol.
 */
#include "OrvanoApp/HelperClient.hpp"

#include <cerrno>
#include <cmath>
#include <cstring>

#include "OrvanoApp/OwnWords.hpp"
#include "OrvanoLinux/UnixSocketClient.hpp"

namespace orvano {

namespace {

// This is used for every failure to connect, send or read, as well as for timeouts.
ClientFailure unreachable(std::string message) {
    return {exitUnreachable, std::move(message)};
}
ClientFailure protocol(std::string message) {
    return {exitProtocol, std::move(message)};
}

// Rounds to the nearest whole second for messages, so 9.6 gives "10" and 120.0 gives "120".
std::string secondsText(double seconds) {
    return std::to_string(static_cast<long long>(std::llround(seconds)));
}

ClientFailure timedOut(double timeoutSeconds) {
    return unreachable("The Orvano helper didn't answer within " + secondsText(timeoutSeconds) +
                       " seconds.");
}

// The helper's refusals to be reached (no listener, no permission) have words
// of their own.
ClientFailure connectFailure(const std::string& path, const Error& error, double timeoutSeconds) {
    // The errno comes from connect. A missing path, a refused connection and a path that is no
    // socket all read as "not running".
    switch (error.code) {
        case ETIMEDOUT:
            return timedOut(timeoutSeconds);
        case ENOENT:
        case ECONNREFUSED:
        case ENOTSOCK:
            return unreachable("The Orvano helper isn't running (nothing is listening at " + path +
                               ").");
        case EACCES:
        case EPERM:
            return unreachable("No permission to reach the Orvano helper at " + path + ".");
        default:
            return unreachable("Couldn't reach the Orvano helper at " + path + ": " +
                               std::strerror(error.code));
    }
}

// refused tells callers that the helper exists and turned this client away, which differs from a
// helper that isn't running.
ClientFailure closedWithoutReply() {
    auto failure = unreachable(
        "The Orvano helper closed the connection without answering: it does not admit this user "
        "or program, or all its connections are busy.");
    failure.refused = true;
    return failure;
}

}  // namespace

// The checks run in order. An error response answers anything, SelfTest needs a SelfTest reply,
// and RestoreNormal and Uninstall need Ok. Every other request expects Status.
bool answersRequest(const Request& request, const Response& response) {
    if (response.is<Response::Error>()) {
        return true;
    }
    if (request.is<Request::SelfTest>()) {
        return response.is<Response::SelfTest>();
    }
    if (request.is<Request::RestoreNormal>() || request.is<Request::Uninstall>()) {
        return response.is<Response::Ok>();
    }
    return response.is<Response::Status>();
}

ExchangeResult exchange(const std::string& socketPath, const Request& request,
                        double timeoutSeconds) {
    // The request is encoded before any socket is opened, so a request that can't be written never
    // touches the helper.
    auto line = Wire::encode(request);
    if (!line) {
        return protocol("Couldn't write the request: " + line.error().description);
    }

    // One deadline is computed before connecting and shared by connect, send and read. The timeout
    // therefore bounds the whole exchange, not each step on its own.
    auto deadline = deadlineAfter(timeoutSeconds);
    auto client = UnixSocketClient::open(socketPath);
    if (!client) {
        // ENAMETOOLONG from open means the path doesn't fit in a Unix-domain socket address, so
        // the path is named in the message.
        if (client.error().code == ENAMETOOLONG) {
            return unreachable("The socket path is too long for a Unix-domain socket: " +
                               socketPath);
        }
        return unreachable(std::string("Couldn't create a socket: ") +
                           std::strerror(client.error().code));
    }
    if (auto connected = client->connect(deadline); !connected) {
        return connectFailure(socketPath, connected.error(), timeoutSeconds);
    }

    if (auto sent = client->send(*line, deadline); !sent) {
        int code = sent.error().code;
        // When the peer drops the connection before taking the request, that is treated the same
        // as a refusal.
        if (code == EPIPE || code == ECONNRESET) {
            return closedWithoutReply();
        }
        if (code == ETIMEDOUT) {
            return timedOut(timeoutSeconds);
        }
        return unreachable(std::string("Couldn't send to the Orvano helper: ") +
                           std::strerror(code));
    }

    auto reply = client->readLine(deadline, maximumReplyBytes);
    if (!reply) {
        // Nothing at all before the end is the helper turning us away; part
        // of a line is a reply cut short.
        int code = reply.error().code;
        // pending() holds bytes received but not yet ended by a line feed. If it is empty, nothing
        // at all came back.
        bool nothingReceived = client->pending().empty();
        if ((code == 0 || code == ECONNRESET) && nothingReceived) {
            return closedWithoutReply();
        }
        // Code 0 with bytes pending means the stream ended in the middle of a line.
        if (code == 0) {
            return protocol("The Orvano helper's reply was cut off before its end of line.");
        }
        if (code == EMSGSIZE) {
            return protocol("The Orvano helper's reply is longer than any reply can be.");
        }
        if (code == ETIMEDOUT) {
            return timedOut(timeoutSeconds);
        }
        return unreachable(std::string("Couldn't read from the Orvano helper: ") +
                           std::strerror(code));
    }
    std::string& received = *reply;

    auto response = Wire::decode<Response>(received);
    if (!response) {
        return protocol("The Orvano helper's reply couldn't be read: " +
                        ownWords(response.error()));
    }
    if (!answersRequest(request, *response)) {
        return protocol("The Orvano helper answered " + std::string(kindName(request)) +
                        " with an unexpected " + std::string(kindName(*response)) + " reply.");
    }
    // Decoding ran on the line as received. Only the stored copy drops a trailing carriage return,
    // so that Exchange::line ends with neither CR nor LF.
    if (!received.empty() && received.back() == '\r') {
        received.pop_back();
    }
    return Exchange{std::move(response).value(), std::move(received)};
}

}  // namespace orvano
