#pragma once

// The answers to one method call, made while the call is at hand so that the
// call itself need not be kept while its caller waits (for its user, for
// polkit, for the self test). A call may carry a large body, unknown header
// fields or file descriptors, all the caller's choice; an answer holds only
// what sd-bus copies from the call into a reply: the call's cookie and the
// caller's unique name. The errors are made without their sentence, which is
// appended to the one sent.

#include <array>
#include <cstddef>
#include <functional>
#include <initializer_list>

#include "OrvanoCore/ApiValidation.hpp"
#include "OrvanoCore/Result.hpp"

typedef struct sd_bus_message sd_bus_message;

namespace orvano {

class CallReply {
  public:
    using Append = std::function<int(sd_bus_message*)>;

    // The return and an error of each of `kinds`, plus notAuthorized,
    // limitsExceeded and failed, which any authorised call can end in.
    static Result<CallReply> mint(sd_bus_message* call, std::initializer_list<ApiErrorKind> kinds);

    CallReply() = default;
    CallReply(CallReply&& other) noexcept;
    CallReply& operator=(CallReply&& other) noexcept;
    CallReply(const CallReply&) = delete;
    CallReply& operator=(const CallReply&) = delete;
    ~CallReply();

    // Sends the return, with what `append` puts in it. Only the first answer
    // is sent; the rest are dropped.
    int done(const Append& append = nullptr);
    // Sends the error of `error`'s kind (failed's, named the same sentence,
    // when that kind was not made) with its sentence.
    int error(const ApiError& error);

  private:
    static constexpr std::size_t kinds = static_cast<std::size_t>(ApiErrorKind::limitsExceeded) + 1;
    void clear();
    int send(sd_bus_message* answer);

    sd_bus_message* return_ = nullptr;
    std::array<sd_bus_message*, kinds> errors_{};
};

}  // namespace orvano
