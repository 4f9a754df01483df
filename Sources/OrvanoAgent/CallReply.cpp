/*
 * Makes a call's return and its possible errors up front, then sends at most one of them. mint
 * fills one slot per error kind, done sends the return, and error sends the chosen error with its
 * sentence appended. Each send goes through send, whose clear drops every prepared message, so a
 * later done or error finds nothing and returns -EALREADY.
 */
#include "OrvanoAgent/CallReply.hpp"

#include <systemd/sd-bus.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace orvano {

namespace {

// An error kind's enum value is its index in errors_.
std::size_t slot(ApiErrorKind kind) {
    return static_cast<std::size_t>(kind);
}

}  // namespace

Result<CallReply> CallReply::mint(sd_bus_message* call, std::initializer_list<ApiErrorKind> kinds) {
    CallReply reply;
    int r = sd_bus_message_new_method_return(call, &reply.return_);
    auto make = [&](ApiErrorKind kind) {
        // Once one message fails to be made, the rest are skipped and mint reports that failure; a
        // kind listed twice, or among the three always made, is made once.
        if (r < 0 || reply.errors_[slot(kind)] != nullptr) {
            return;
        }
        const std::string name(apiErrorName(kind));
        // No message: sd-bus then writes no body, and the sentence is
        // appended when the error is sent.
        sd_bus_error error{};
        error.name = name.c_str();
        r = sd_bus_message_new_method_error(call, &reply.errors_[slot(kind)], &error);
    };
    for (auto kind :
         {ApiErrorKind::notAuthorized, ApiErrorKind::limitsExceeded, ApiErrorKind::failed}) {
        make(kind);
    }
    for (auto kind : kinds) {
        make(kind);
    }
    if (r < 0) {
        return Error::system("preparing the answer", -r);
    }
    return reply;
}

CallReply::CallReply(CallReply&& other) noexcept {
    *this = std::move(other);
}

CallReply& CallReply::operator=(CallReply&& other) noexcept {
    if (this != &other) {
        clear();
        return_ = other.return_;
        errors_ = other.errors_;
        other.return_ = nullptr;
        other.errors_.fill(nullptr);
    }
    return *this;
}

CallReply::~CallReply() {
    clear();
}

void CallReply::clear() {
    return_ = sd_bus_message_unref(return_);
    for (auto*& error : errors_) {
        error = sd_bus_message_unref(error);
    }
}

int CallReply::send(sd_bus_message* answer) {
    int r = sd_bus_send(nullptr, answer, nullptr);
    clear();
    return r;
}

int CallReply::done(const Append& append) {
    if (return_ == nullptr) {
        return -EALREADY;
    }
    if (append) {
        if (int r = append(return_); r < 0) {
            return error(ApiError{ApiErrorKind::failed, "The agent could not write its answer: " +
                                                            std::string(std::strerror(-r)) + "."});
        }
    }
    // The extra reference keeps the return alive while send's clear drops the stored one.
    sd_bus_message* answer = sd_bus_message_ref(return_);
    int r = send(answer);
    sd_bus_message_unref(answer);
    return r;
}

int CallReply::error(const ApiError& error) {
    sd_bus_message* answer = errors_[slot(error.kind)];
    if (answer == nullptr) {
        answer = errors_[slot(ApiErrorKind::failed)];
    }
    if (answer == nullptr) {
        return -EALREADY;
    }
    answer = sd_bus_message_ref(answer);
    int r = sd_bus_message_append(answer, "s", error.message.c_str());
    r = r < 0 ? r : send(answer);
    // A failed append or send clears the other answers too, so no second answer follows.
    if (r < 0) {
        clear();
    }
    sd_bus_message_unref(answer);
    return r;
}

}  // namespace orvano
